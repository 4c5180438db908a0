/*
 * Implements the POSIX primitives over pthread mutexes, condition variables and sem_t, every timed
 * wait aiming at a CLOCK_MONOTONIC deadline from MonotonicDeadline. Each constructor sets m_valid
 * only when all its platform objects were made, and each destructor releases them only then.
 * NativeEvent keeps a queue of stack-held Waiter records under its mutex: Set() marks and unlinks
 * waiters, and Wait() unlinks itself only after a time-out.
 */
#include "NativeSync.h"

#include <cerrno>
#include <ctime>

// glibc's sem_clockwait and pthread_mutex_clocklock measure CLOCK_MONOTONIC,
// but ThreadSanitizer does not intercept them and would then miss the
// synchronisation they carry. Under it, timed waits fall back to the
// wall-clock variants, re-armed until the monotonic deadline has passed.
#if defined(__SANITIZE_THREAD__)
#define MIVEX_WALLCLOCK_WAITS 1
#else
#define MIVEX_WALLCLOCK_WAITS 0
#endif

namespace ThreadLib::Internal {
namespace {

constexpr long kNanosPerSecond = 1000000000L;

struct timespec Now(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts;
}

#if MIVEX_WALLCLOCK_WAITS
// True once the monotonic clock has reached the deadline; it tells a real time-out from a
// wall-clock wait that ended while monotonic time was still left.
bool Passed(const struct timespec& deadline) {
    struct timespec now = Now(CLOCK_MONOTONIC);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// The wall-clock moment that lies as far ahead as the monotonic deadline.
struct timespec ToRealtime(const struct timespec& deadline) {
    struct timespec now = Now(CLOCK_MONOTONIC);
    // Example: deadline 10 s 200000000 ns and monotonic now 9 s 900000000 ns give left 300000000;
    // wall time 100 s 800000000 ns then becomes 101 s 100000000 ns.
    long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * kNanosPerSecond +
                     (deadline.tv_nsec - now.tv_nsec);
    // A passed deadline maps to the current wall time, so the wait times out at once and Passed()
    // ends the loop.
    if (left < 0) left = 0;
    struct timespec rt = Now(CLOCK_REALTIME);
    long long ns = rt.tv_nsec + left % kNanosPerSecond;
    rt.tv_sec += static_cast<time_t>(left / kNanosPerSecond + ns / kNanosPerSecond);
    rt.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
    return rt;
}
#endif

}  // namespace

struct timespec MonotonicDeadline(std::uint32_t milliseconds) {
    struct timespec ts = Now(CLOCK_MONOTONIC);
    // Example: 2500 ms from 5 s 700000000 ns gives ns 1200000000, so tv_sec 8 and tv_nsec
    // 200000000; tv_nsec stays below one second.
    long long ns = ts.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000LL;
    ts.tv_sec += static_cast<time_t>(milliseconds / 1000 + ns / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
    return ts;
}

bool InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

bool CondWaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec& deadline) {
    // Spurious wake-ups and errors other than ETIMEDOUT count as not timed out, so callers loop on
    // their own flag or predicate.
    return pthread_cond_timedwait(cond, mutex, &deadline) != ETIMEDOUT;
}

// ---- NativeSemaphore

NativeSemaphore::NativeSemaphore(int initialCount) {
    // A negative count leaves the object invalid without calling sem_init; pshared 0 keeps the
    // semaphore private to this process.
    m_valid = initialCount >= 0 && sem_init(&m_sem, 0, static_cast<unsigned>(initialCount)) == 0;
}

NativeSemaphore::~NativeSemaphore() {
    if (m_valid) sem_destroy(&m_sem);
}

bool NativeSemaphore::Wait(std::uint32_t milliseconds) {
    if (milliseconds == 0) {
        while (sem_trywait(&m_sem) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    if (milliseconds == kInfinite) {
        while (sem_wait(&m_sem) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    // Computed once, so a retry after EINTR waits only for what is left.
    const struct timespec deadline = MonotonicDeadline(milliseconds);
    for (;;) {
#if MIVEX_WALLCLOCK_WAITS
        const struct timespec rt = ToRealtime(deadline);
        if (sem_timedwait(&m_sem, &rt) == 0) return true;
        // ETIMEDOUT while monotonic time is still left re-arms the loop with a freshly converted
        // deadline.
        if (errno == ETIMEDOUT && Passed(deadline)) return false;
#else
        if (sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno == ETIMEDOUT) return false;
#endif
        // Only EINTR, or an early ETIMEDOUT in the wall-clock build, reaches here and retries; any
        // other error fails.
        if (errno != EINTR && errno != ETIMEDOUT) return false;
    }
}

bool NativeSemaphore::Post() {
    // sem_post refuses with EOVERFLOW at SEM_VALUE_MAX and leaves the count.
    return sem_post(&m_sem) == 0;
}

int NativeSemaphore::Value() {
    int value = -1;
    if (sem_getvalue(&m_sem, &value) != 0) return -1;
    return value < 0 ? 0 : value;
}

// ---- NativeGate

NativeGate::NativeGate() {
    m_valid = pthread_mutex_init(&m_mutex, nullptr) == 0;
}

NativeGate::~NativeGate() {
    if (m_valid) pthread_mutex_destroy(&m_mutex);
}

bool NativeGate::Lock(std::uint32_t milliseconds) {
    if (milliseconds == kInfinite) return pthread_mutex_lock(&m_mutex) == 0;
    if (milliseconds == 0) return pthread_mutex_trylock(&m_mutex) == 0;
    const struct timespec deadline = MonotonicDeadline(milliseconds);
    for (;;) {
#if MIVEX_WALLCLOCK_WAITS
        const struct timespec rt = ToRealtime(deadline);
        int rc = pthread_mutex_timedlock(&m_mutex, &rt);
        if (rc == 0) return true;
        // As with the semaphore, only an early ETIMEDOUT re-arms; any other error fails.
        if (rc != ETIMEDOUT || Passed(deadline)) return false;
#else
        int rc = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
        if (rc == 0) return true;
        if (rc != EINTR) return false;
#endif
    }
}

void NativeGate::Unlock() {
    pthread_mutex_unlock(&m_mutex);
}

// ---- NativeCondition

NativeCondition::NativeCondition() {
    // m_valid is set only once both objects exist; a failed condition destroys the mutex made just
    // before.
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) return;
    if (!InitMonotonicCond(&m_cond)) {
        pthread_mutex_destroy(&m_mutex);
        return;
    }
    m_valid = true;
}

NativeCondition::~NativeCondition() {
    if (!m_valid) return;
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void NativeCondition::NotifyAll() {
    if (m_waiters.load() == 0) return;
    // A waiter that counted itself holds the mutex until it sleeps.
    pthread_mutex_lock(&m_mutex);
    // Broadcasting under the mutex means the wake-up cannot fall between a waiter's failed ready()
    // test and its sleep.
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void NativeCondition::NotifyOne() {
    if (m_waiters.load() == 0) return;
    pthread_mutex_lock(&m_mutex);
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

// ---- NativeEvent

// Lives on the waiting thread's stack while it is queued.
struct NativeEvent::Waiter {
    // next points to the next younger waiter; released is set by Set() under the mutex and read by
    // the waiter after every wake-up.
    Waiter* next = nullptr;
    bool released = false;
};

NativeEvent::NativeEvent(bool manualReset, bool initialState)
    : m_signalled(initialState), m_manualReset(manualReset) {
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) return;
    if (!InitMonotonicCond(&m_cond)) {
        pthread_mutex_destroy(&m_mutex);
        return;
    }
    m_valid = true;
}

NativeEvent::~NativeEvent() {
    if (!m_valid) return;
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool NativeEvent::Wait(std::uint32_t milliseconds) {
    pthread_mutex_lock(&m_mutex);
    if (m_signalled) {
        if (!m_manualReset) m_signalled = false;
        pthread_mutex_unlock(&m_mutex);
        return true;
    }
    if (milliseconds == 0) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    // self lives in this frame, so it must leave the queue before return: Set() unlinks the
    // waiters it marks, the time-out path below the rest.
    Waiter self;
    if (m_last != nullptr) {
        m_last->next = &self;
    } else {
        m_first = &self;
    }
    m_last = &self;

    const struct timespec deadline = MonotonicDeadline(milliseconds == kInfinite ? 0 : milliseconds);
    // Wake-ups from broadcasts meant for other waiters loop back, as only this thread's own mark
    // counts.
    while (!self.released) {
        if (milliseconds == kInfinite) {
            pthread_cond_wait(&m_cond, &m_mutex);
        } else if (!CondWaitUntil(&m_cond, &m_mutex, deadline)) {
            break;
        }
    }
    // A mark set after the time-out but before the mutex was re-taken still wins, and Set() has
    // then already unlinked this waiter.
    if (!self.released) {
        // Timed out while still queued: leave the queue.
        Waiter* previous = nullptr;
        for (Waiter* w = m_first; w != &self; w = w->next) previous = w;
        (previous != nullptr ? previous->next : m_first) = self.next;
        if (m_last == &self) m_last = previous;
    }
    pthread_mutex_unlock(&m_mutex);
    return self.released;
}

bool NativeEvent::Set() {
    pthread_mutex_lock(&m_mutex);
    // A queued waiter cannot leave the queue while the mutex is held, so
    // the marks below reach every one of them.
    bool released = false;
    if (m_manualReset) {
        m_signalled = true;
        for (Waiter* w = m_first; w != nullptr; w = w->next) w->released = true;
        released = m_first != nullptr;
        m_first = m_last = nullptr;
    } else if (m_first != nullptr) {
        // The signal goes straight to the oldest waiter; the event stays reset.
        m_first->released = true;
        // Popping before the broadcast lets a second Set() mark the next waiter: with queue A, B,
        // two calls mark both and leave m_signalled false.
        m_first = m_first->next;
        if (m_first == nullptr) m_last = nullptr;
        released = true;
    } else {
        // With no queue the signal is kept for the next Wait; repeated calls do not add up.
        m_signalled = true;
    }
    // The waiters share one condition and each looks at its own mark.
    if (released) pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool NativeEvent::Reset() {
    pthread_mutex_lock(&m_mutex);
    // Waiters already marked by Set() keep their marks and still return true.
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

int NativeEvent::QueuedWaiters() {
    pthread_mutex_lock(&m_mutex);
    int n = 0;
    for (Waiter* w = m_first; w != nullptr; w = w->next) ++n;
    pthread_mutex_unlock(&m_mutex);
    return n;
}

}  // namespace ThreadLib::Internal
