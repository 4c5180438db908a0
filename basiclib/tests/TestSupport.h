#pragma once

// Helpers shared by the thread library's tests: every wait is bounded, so a
// fault shows as a failed expectation instead of a hung test.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>

namespace MivexTest {

inline constexpr std::chrono::seconds kBound{10};

// Stand-ins for std::latch and std::counting_semaphore, with the members the
// tests use. GCC 12's library for MinGW-w64 builds their waits without a
// futex, and a wake-up is now and then lost there (a latch that two threads
// count down hangs in about one run of a few thousand under Wine); these are
// a mutex and a condition variable, on every platform alike.
class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : m_count(count) {}
    void count_down() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_count == 0) m_zero.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_zero.wait(lock, [this] { return m_count <= 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    std::ptrdiff_t m_count;
};

class CountingSemaphore {
public:
    explicit CountingSemaphore(std::ptrdiff_t count) : m_count(count) {}
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_available.notify_one();
    }
    template <typename Rep, typename Period>
    bool try_acquire_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_available.wait_for(lock, limit, [this] { return m_count > 0; })) return false;
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::ptrdiff_t m_count;
};

// True when the future became ready within the bound.
template <typename T>
bool Ready(std::future<T>& f, std::chrono::milliseconds bound = kBound) {
    return f.wait_for(bound) == std::future_status::ready;
}

// True when the future is not ready yet (looked at without waiting).
template <typename T>
bool Pending(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

}  // namespace MivexTest
