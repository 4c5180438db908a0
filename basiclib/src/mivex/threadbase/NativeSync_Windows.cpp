#include "NativeSync.h"

#include <chrono>
#include <climits>

namespace ThreadLib::Internal {
namespace {

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What is left of a wait until deadline, rounded up to whole milliseconds
// (so that a wait is never cut short by the rounding); 0 once it passed.
DWORD Remaining(std::uint64_t deadline) {
    const std::uint64_t now = NowMs();
    if (now >= deadline) return 0;
    const std::uint64_t left = deadline - now;
    return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

}  // namespace

bool WaitForHandle(HANDLE handle, std::uint32_t milliseconds) {
    if (milliseconds == kInfinite || milliseconds == 0) {
        return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
    }
    // The deadline is one millisecond beyond the limit: the steady clock
    // counts whole milliseconds, and the limit must have passed in full.
    const std::uint64_t deadline = NowMs() + milliseconds + 1;
    for (;;) {
        const DWORD result = WaitForSingleObject(handle, Remaining(deadline));
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_TIMEOUT || NowMs() >= deadline) return false;
    }
}

// ---- NativeSemaphore

NativeSemaphore::NativeSemaphore(int initialCount) : m_count(initialCount) {
    if (initialCount < 0) return;
    m_handle = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
}

NativeSemaphore::~NativeSemaphore() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

bool NativeSemaphore::Wait(std::uint32_t milliseconds) {
    int count = m_count.load();
    if (milliseconds == 0) {
        while (count > 0) {
            if (m_count.compare_exchange_weak(count, count - 1)) return true;
        }
        return false;
    }
    if (m_count.fetch_sub(1) > 0) return true;
    // Counted as a sleeper: a post that sees it releases the kernel semaphore.
    if (WaitForHandle(m_handle, milliseconds)) return true;
    // Withdraw, unless a post has already counted on this thread; its
    // release of the kernel semaphore is then on the way and is taken.
    count = m_count.load();
    while (count < 0) {
        if (m_count.compare_exchange_weak(count, count + 1)) return false;
    }
    return WaitForSingleObject(m_handle, INFINITE) == WAIT_OBJECT_0;
}

bool NativeSemaphore::Post() {
    int count = m_count.load();
    do {
        if (count == INT_MAX) return false;
    } while (!m_count.compare_exchange_weak(count, count + 1));
    if (count < 0) ReleaseSemaphore(m_handle, 1, nullptr);
    return true;
}

int NativeSemaphore::Value() {
    const int count = m_count.load();
    return count < 0 ? 0 : count;
}

// ---- NativeCondition

std::uint64_t NativeCondition::DeadlineAfter(std::uint32_t milliseconds) {
    return NowMs() + milliseconds + 1;
}

bool NativeCondition::SleepUntil(std::uint64_t deadline, bool unlimited) {
    if (unlimited) {
        SleepConditionVariableSRW(&m_cond, &m_lock, INFINITE, 0);
        return true;
    }
    const DWORD left = Remaining(deadline);
    if (left == 0) return false;
    SleepConditionVariableSRW(&m_cond, &m_lock, left, 0);
    return true;
}

void NativeCondition::NotifyAll() {
    if (m_waiters.load() == 0) return;
    // A waiter that counted itself holds the lock until it sleeps.
    AcquireSRWLockExclusive(&m_lock);
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_cond);
}

void NativeCondition::NotifyOne() {
    if (m_waiters.load() == 0) return;
    AcquireSRWLockExclusive(&m_lock);
    ReleaseSRWLockExclusive(&m_lock);
    WakeConditionVariable(&m_cond);
}

// ---- NativeEvent

NativeEvent::NativeEvent(bool manualReset, bool initialState)
    : m_handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr)) {}

NativeEvent::~NativeEvent() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

bool NativeEvent::Wait(std::uint32_t milliseconds) {
    return WaitForHandle(m_handle, milliseconds);
}

bool NativeEvent::Set() {
    return ::SetEvent(m_handle) != FALSE;
}

bool NativeEvent::Reset() {
    return ::ResetEvent(m_handle) != FALSE;
}

// ---- NativeGate

bool NativeGate::TryTake() {
    bool expected = false;
    return m_held.compare_exchange_strong(expected, true);
}

bool NativeGate::Lock(std::uint32_t milliseconds) {
    return m_freed.WaitUntil([this] { return TryTake(); }, milliseconds);
}

void NativeGate::Unlock() {
    m_held.store(false);
    m_freed.NotifyOne();
}

}  // namespace ThreadLib::Internal
