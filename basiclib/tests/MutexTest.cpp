/*
 * Tests ThreadMutex and its scope guard MutexObject across threads. The owner can lock the mutex
 * again, and the mutex frees only after as many unlocks as locks. TryLock from another thread
 * waits for the holder, a copy starts unlocked, and a guard gives back only the level it took.
 * Helper threads run through std::async, and Pending and Ready from the shared test support tell
 * whether their futures have finished.
 */
#include <gtest/gtest.h>
#include <mivex/mivex.h>

#include <atomic>
#include <future>
#include <thread>

#include "TestSupport.h"

using namespace ThreadLib;
using MivexTest::Pending;
using MivexTest::Ready;

namespace {

// Another thread tries to take the mutex; the future tells when it got it.
std::future<bool> LockFromOtherThread(ThreadMutex& mutex, bool useTryLock) {
    // The lock is given back at once, so the future turning ready means the lock was got and
    // released; the flag carries the result of Lock or TryLock.
    return std::async(std::launch::async, [&mutex, useTryLock] {
        bool got = useTryLock ? mutex.TryLock() : mutex.Lock();
        mutex.Unlock();
        return got;
    });
}

}  // namespace

TEST(ThreadMutexTest, OwnerRelocksAtOnceAndOthersWaitForEveryLevel) {
    for (int levels : {2, 3}) {
        SCOPED_TRACE(levels);
        ThreadMutex mutex;
        for (int i = 0; i < levels; ++i) ASSERT_TRUE(mutex.Lock());
        std::atomic<int> released{0};
        // The other thread reports how many levels had been released when it got in, so with 3
        // levels it must report 3, not 1.
        auto other = std::async(std::launch::async, [&] {
            mutex.Lock();
            int seen = released.load();
            mutex.Unlock();
            return seen;
        });
        // Each pass checks that the other thread is still out, then bumps the counter before
        // unlocking, so the count it reads once it gets in is the full number of levels.
        for (int i = 0; i < levels; ++i) {
            EXPECT_TRUE(Pending(other)) << "another thread got in with " << levels - i << " levels held";
            released.fetch_add(1);
            mutex.Unlock();
        }
        ASSERT_TRUE(Ready(other));
        EXPECT_EQ(other.get(), levels);
    }
}

TEST(ThreadMutexTest, TryLockWaitsForTheHolderAndReturnsTrueWithTheLock) {
    ThreadMutex mutex;
    mutex.Lock();
    std::atomic<bool> released{false};
    MivexTest::Latch started(1);
    auto other = std::async(std::launch::async, [&] {
        started.count_down();
        bool got = mutex.TryLock();
        bool holderWasGone = released.load();
        mutex.Unlock();
        // True only if TryLock succeeded and ran after the main thread set released, that is, it
        // waited instead of failing at once.
        return got && holderWasGone;
    });
    started.wait();
    EXPECT_TRUE(Pending(other));
    released.store(true);
    mutex.Unlock();
    ASSERT_TRUE(Ready(other));
    EXPECT_TRUE(other.get());
}

TEST(ThreadMutexTest, CopyOfAHeldMutexIsFreeAndIndependent) {
    ThreadMutex source;
    MivexTest::Latch held(1);
    std::promise<void> finish;
    // The holder keeps source locked on its own thread until finish is set, so the copy is made
    // from a mutex that another thread holds.
    auto holder = std::async(std::launch::async, [&] {
        source.Lock();
        held.count_down();
        finish.get_future().wait();
        source.Unlock();
    });
    held.wait();
    ThreadMutex copy(source);
    auto onCopy = LockFromOtherThread(copy, false);
    EXPECT_TRUE(Ready(onCopy));
    EXPECT_TRUE(onCopy.get());
    finish.set_value();
    ASSERT_TRUE(Ready(holder));
}

TEST(MutexObjectTest, HoldsForItsScopeAndGivesBackOnlyItsOwnLevel) {
    ThreadMutex mutex;
    // The guard below is made on the thread that already owns the mutex, so it adds a level
    // instead of blocking.
    mutex.Lock();  // the outer owner
    {
        MutexObject guard(mutex);  // must not wait on its own thread's lock
    }
    // The guard's level is gone, the outer one is not.
    auto other = LockFromOtherThread(mutex, false);
    EXPECT_TRUE(Pending(other));
    mutex.Unlock();
    ASSERT_TRUE(Ready(other));

    std::future<bool> blocked;
    {
        MutexObject guard(mutex);
        // While the guard alone holds the mutex, another thread waits; leaving the block frees it.
        blocked = LockFromOtherThread(mutex, false);
        EXPECT_TRUE(Pending(blocked));
    }
    ASSERT_TRUE(Ready(blocked));
    EXPECT_TRUE(blocked.get());
}
