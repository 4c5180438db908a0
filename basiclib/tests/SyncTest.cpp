/*
 * Checks the thread library's counting semaphore, event and resource counter from the outside,
 * mostly as tables of cases whose expected results trace each object's count step by step.
 * Single-threaded cases drive the objects with zero-length waits. Cases about blocking start a
 * waiter through std::async, let it count down a latch from TestSupport.h before it blocks, check
 * that its future is still pending, release it and then require it to be ready within the shared
 * bound. Timed cases use the steady clock to check that a failed wait lasted at least its limit.
 */
#include <gtest/gtest.h>
#include <mivex/mivex.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace ThreadLib;
using MivexTest::Pending;
using MivexTest::Ready;

namespace {

// The largest 32-bit int, used as an initial count so that one more post would pass it.
constexpr int kMaxCount = 2147483647;

// One step on a semaphore and the result it must give.
struct SemStep {
    // Post, TryWait and TimeWait0 change the count; Value only reads it through GetValue.
    enum Op { Post, TryWait, TimeWait0, Value } op;
    int expected;
};

// Turns each op into an int so one table can hold every result: a post becomes 1 or 0, the waits
// pass on their own int result, and Value gives the count itself.
int Apply(Semphore& sem, SemStep::Op op) {
    switch (op) {
        case SemStep::Post: return sem.PostSem() ? 1 : 0;
        case SemStep::TryWait: return sem.TryWaitSem();
        case SemStep::TimeWait0: return sem.TimeWaitSem(0);
        case SemStep::Value: return sem.GetValue();
    }
    // Reached only for an op outside the enum; no step expects -2, so such a step would fail its
    // check.
    return -2;
}

}  // namespace

TEST(SemphoreTest, CountsPostsAndTakes) {
    struct Case {
        std::string name;
        int initial;
        std::vector<SemStep> steps;
    };
    // In the maximum case the count starts at kMaxCount, the first post is refused, TryWait lowers
    // it to kMaxCount - 1, and the second post brings it back to kMaxCount. With -1 the
    // expectations show every operation failing and GetValue reporting -1.
    const std::vector<Case> cases = {
        {"new semaphore is empty", 0, {{SemStep::TryWait, 0}, {SemStep::Value, 0}}},
        {"one post, one take", 0,
         {{SemStep::Post, 1}, {SemStep::Value, 1}, {SemStep::TryWait, 1}, {SemStep::TryWait, 0}}},
        {"TimeWaitSem(0) takes without waiting", 2,
         {{SemStep::TimeWait0, 1}, {SemStep::TimeWait0, 1}, {SemStep::TimeWait0, 0}}},
        {"post at the maximum is refused and keeps the count", kMaxCount,
         {{SemStep::Post, 0}, {SemStep::Value, kMaxCount}, {SemStep::TryWait, 1},
          {SemStep::Post, 1}, {SemStep::Value, kMaxCount}}},
        {"negative initial count: no semaphore", -1,
         {{SemStep::TryWait, 0}, {SemStep::Post, 0}, {SemStep::Value, -1}}},
    };
    for (const Case& c : cases) {
        // Labels every failure in the loop with the case name, while the streamed index tells
        // which step of that case failed.
        SCOPED_TRACE(c.name);
        Semphore sem(c.initial);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(Apply(sem, c.steps[i].op), c.steps[i].expected) << "step " << i;
        }
    }
}

TEST(SemphoreTest, UnlimitedWaitsReturnOnlyAfterAPost) {
    // -1 for TimeWaitSem is "no limit", as is WaitSem itself.
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "TimeWaitSem(-1)" : "WaitSem()");
        Semphore sem;
        MivexTest::Latch started(1);
        // The waiter counts down before it blocks, so once started.wait() returns it has at least
        // begun; with no post yet, Pending must still hold whether or not it is already inside the
        // wait.
        auto waiter = std::async(std::launch::async, [&] {
            started.count_down();
            return timed ? sem.TimeWaitSem(-1) : (sem.WaitSem() ? 1 : 0);
        });
        started.wait();
        EXPECT_TRUE(Pending(waiter));
        ASSERT_TRUE(sem.PostSem());
        ASSERT_TRUE(Ready(waiter));
        EXPECT_EQ(waiter.get(), 1);
        // The single post was consumed by the waiter, so the count is back to 0.
        EXPECT_EQ(sem.GetValue(), 0);
    }
}

TEST(SemphoreTest, TimedWaitGivesUpAfterItsLimit) {
    Semphore sem;
    const auto start = std::chrono::steady_clock::now();
    // No post ever comes, so the wait must time out and return 0.
    EXPECT_EQ(sem.TimeWaitSem(30), 0);
    // The steady clock does not jump with changes to the system clock, so the elapsed time can be
    // compared directly with the 30 ms limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(EventTest, ResetModesAndInitialStates) {
    struct Case {
        std::string name;
        bool initial;
        bool manual;
        // Each entry: true = SetEvent, false = ResetEvent, followed by the
        // results of three WaitEvent(0) calls.
        bool action;
        std::vector<bool> waits;
    };
    const std::vector<Case> cases = {
        {"auto-reset, set: one wait only", false, false, true, {true, false, false}},
        {"auto-reset, created signalled", true, false, false, {false, false, false}},
        {"manual-reset, set: every wait", false, true, true, {true, true, true}},
        {"manual-reset, reset: none", true, true, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event(c.initial, c.manual);
        // The action must succeed whatever the initial state, including ResetEvent on an event
        // created signalled.
        ASSERT_TRUE(c.action ? event.SetEvent() : event.ResetEvent());
        // Auto-reset after SetEvent: the first zero-length wait consumes the signal, giving true,
        // false, false. A manual-reset event stays set for all three waits.
        for (bool expected : c.waits) EXPECT_EQ(event.WaitEvent(0), expected);
    }
    Event defaults;
    EXPECT_FALSE(defaults.WaitEvent(0));
    Event signalled(true);  // auto-reset by default
    EXPECT_TRUE(signalled.WaitEvent(0));
    // The first zero-length wait consumed the signal, so none is left.
    EXPECT_FALSE(signalled.WaitEvent(0));
}

TEST(EventTest, ManualSetReleasesEveryWaiterAndAutoSetOnlyOne) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Event event(false, manual);
        MivexTest::Latch started(2);
        std::atomic<int> released{0};
        MivexTest::CountingSemaphore done(0);
        auto wait = [&] {
            started.count_down();
            // 0xFFFFFFFFu is passed as the no-limit wait, so each waiter returns only when the
            // event releases it.
            bool got = event.WaitEvent(0xFFFFFFFFu);
            released.fetch_add(1);
            done.release();
            return got;
        };
        auto a = std::async(std::launch::async, wait);
        auto b = std::async(std::launch::async, wait);
        started.wait();
        ASSERT_TRUE(event.SetEvent());
        // For an auto-reset event, released must be exactly 1 once the first waiter is done, and a
        // second SetEvent then frees the other waiter.
        ASSERT_TRUE(done.try_acquire_for(MivexTest::kBound));
        if (manual) {
            ASSERT_TRUE(done.try_acquire_for(MivexTest::kBound));
        } else {
            EXPECT_EQ(released.load(), 1);
            ASSERT_TRUE(event.SetEvent());
            ASSERT_TRUE(done.try_acquire_for(MivexTest::kBound));
        }
        EXPECT_TRUE(a.get());
        EXPECT_TRUE(b.get());
        // A manual-reset event stays set after releasing both waiters, while the second waiter
        // consumed the auto-reset one.
        EXPECT_EQ(event.WaitEvent(0), manual);
    }
}

TEST(EventTest, TimedWaitGivesUp) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitEvent(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ResourceCountTest, PlacesAndResourcesAreCountedApart) {
    // The first argument is the ready resources (take side) and the second the free places (put
    // side): here 0 resources and 2 places.
    ResourceCount rc(0, 2);
    EXPECT_TRUE(rc.WaitPutResource(0));
    EXPECT_TRUE(rc.WaitPutResource(0));
    EXPECT_FALSE(rc.WaitPutResource(0));
    // Claiming places makes no resource: the take side stays at 0 until PutResource.
    EXPECT_FALSE(rc.WaitTakeResource(0));
    rc.PutResource();
    EXPECT_TRUE(rc.WaitTakeResource(0));
    EXPECT_FALSE(rc.WaitTakeResource(0));
    rc.TakenResource();  // gives a place back
    EXPECT_TRUE(rc.WaitPutResource(0));
    EXPECT_FALSE(rc.WaitPutResource(0));
    // With no place left, IncreaseSize(2) allows exactly two more puts.
    rc.IncreaseSize(2);
    EXPECT_TRUE(rc.WaitPutResource(0));
    EXPECT_TRUE(rc.WaitPutResource(0));
    EXPECT_FALSE(rc.WaitPutResource(0));

    ResourceCount ready(1, 0);  // the first argument is the take side
    EXPECT_TRUE(ready.WaitTakeResource(0));
    // The second argument 0 leaves no place to claim.
    EXPECT_FALSE(ready.WaitPutResource(0));
}

TEST(ResourceCountTest, NegativeLimitsWaitWithoutLimit) {
    // -2147483647 - 1 is INT_MIN, written that way because 2147483648 is not an int literal; every
    // negative limit must wait with no limit.
    for (int limit : {-1, -5, -2147483647 - 1}) {
        SCOPED_TRACE(limit);
        ResourceCount rc;
        MivexTest::Latch started(2);
        auto put = std::async(std::launch::async, [&] { started.count_down(); return rc.WaitPutResource(limit); });
        auto take = std::async(std::launch::async, [&] { started.count_down(); return rc.WaitTakeResource(limit); });
        started.wait();
        EXPECT_TRUE(Pending(put));
        EXPECT_TRUE(Pending(take));
        // IncreaseSize(1) gives the put waiter a place and PutResource gives the take waiter a
        // resource, so both must end.
        rc.IncreaseSize(1);
        rc.PutResource();
        ASSERT_TRUE(Ready(put));
        ASSERT_TRUE(Ready(take));
        EXPECT_TRUE(put.get());
        EXPECT_TRUE(take.get());
    }
}

TEST(ResourceCountTest, DecreaseSizeWaitsForAReadyResourceAndWithdrawsIt) {
    ResourceCount rc(0, 2);
    MivexTest::Latch started(1);
    auto shrink = std::async(std::launch::async, [&] {
        started.count_down();
        rc.DecreaseSize(1);
    });
    started.wait();
    EXPECT_TRUE(Pending(shrink));
    rc.PutResource();
    // DecreaseSize may return only after PutResource has made a resource ready.
    ASSERT_TRUE(Ready(shrink));
    EXPECT_FALSE(rc.WaitTakeResource(0));  // the shrink took it
}
