#pragma once

// Internal to the library: Windows versions of the waitable primitives.
// Timed waits are measured against the steady clock and re-armed when the
// platform wakes a little early, so a wait never ends before its limit.
//
// A constructor that cannot create its platform object leaves Valid() false;
// the owner then deletes the object and behaves as "no handle".
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace ThreadLib::Internal {

// Waits on a kernel object for at most milliseconds (kInfinite: no limit);
// true when it was signalled. Shared with the thread layer.
bool WaitForHandle(HANDLE handle, std::uint32_t milliseconds);

// A counting semaphore whose maximum is 2147483647. The count lives in an
// atomic, so that taking a free count or posting with nobody waiting stays
// in user space; the kernel semaphore carries only the sleeps of threads
// that found no count. (A kernel semaphore alone would cost a system call,
// and under Wine a round trip to its server, for every post and take.)
class NativeSemaphore {
public:
    explicit NativeSemaphore(int initialCount);
    ~NativeSemaphore();
    NativeSemaphore(const NativeSemaphore&) = delete;
    NativeSemaphore& operator=(const NativeSemaphore&) = delete;

    bool Valid() const { return m_handle != nullptr; }
    // True when a count was taken within the limit.
    bool Wait(std::uint32_t milliseconds);
    // False when the count is already at its maximum (it stays unchanged).
    bool Post();
    // The current count (never negative), or -1 on failure.
    int Value();

private:
    // Above zero: counts free to take. Below zero: minus the number of
    // threads that sleep (or are about to) on m_handle.
    std::atomic<int> m_count;
    HANDLE m_handle = nullptr;
};

// Lets threads wait until a condition on state kept elsewhere (in atomics)
// holds; a slim lock and a condition variable. The state's writer changes
// it with a sequentially consistent operation and then calls NotifyAll(),
// which costs one atomic load when nobody waits: a waiter counts itself
// before it looks at the state, so one of the two always sees the other.
class NativeCondition {
public:
    NativeCondition() = default;
    NativeCondition(const NativeCondition&) = delete;
    NativeCondition& operator=(const NativeCondition&) = delete;

    bool Valid() const { return true; }

    // True when ready() held within the limit (looked at once more when
    // the time is up).
    template <typename Ready>
    bool WaitUntil(Ready ready, std::uint32_t milliseconds) {
        if (ready()) return true;
        if (milliseconds == 0) return false;
        const std::uint64_t deadline = DeadlineAfter(milliseconds);
        AcquireSRWLockExclusive(&m_lock);
        m_waiters.fetch_add(1);
        bool held = false;
        for (;;) {
            if (ready()) {
                held = true;
                break;
            }
            if (!SleepUntil(deadline, milliseconds == kInfinite)) {
                held = ready();
                break;
            }
        }
        m_waiters.fetch_sub(1);
        ReleaseSRWLockExclusive(&m_lock);
        return held;
    }

    // Wake every waiter / one waiter.
    void NotifyAll();
    void NotifyOne();

private:
    static std::uint64_t DeadlineAfter(std::uint32_t milliseconds);
    // Sleeps on the condition (the lock held) until woken or the deadline;
    // false once the deadline has passed.
    bool SleepUntil(std::uint64_t deadline, bool unlimited);

    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_cond = CONDITION_VARIABLE_INIT;
    std::atomic<int> m_waiters{0};
};

// A manual-reset or auto-reset event: a kernel event, which itself releases
// the threads that wait at the moment of SetEvent (all of them for a
// manual-reset event even when ResetEvent follows, one per SetEvent for an
// auto-reset event).
class NativeEvent {
public:
    NativeEvent(bool manualReset, bool initialState);
    ~NativeEvent();
    NativeEvent(const NativeEvent&) = delete;
    NativeEvent& operator=(const NativeEvent&) = delete;

    bool Valid() const { return m_handle != nullptr; }
    bool Wait(std::uint32_t milliseconds);
    bool Set();
    bool Reset();

private:
    HANDLE m_handle;
};

// A non-recursive lock whose acquisition can be limited in time. It is
// taken by every lock call of a ReadWriteMutex, so it is an atomic flag with
// a condition to sleep on rather than a kernel mutex: an uncontended pass
// stays in user space.
class NativeGate {
public:
    NativeGate() = default;
    NativeGate(const NativeGate&) = delete;
    NativeGate& operator=(const NativeGate&) = delete;

    bool Valid() const { return true; }
    // True when the calling thread owns the gate.
    bool Lock(std::uint32_t milliseconds);
    void Unlock();

private:
    bool TryTake();

    std::atomic<bool> m_held{false};
    NativeCondition m_freed;
};

}  // namespace ThreadLib::Internal
