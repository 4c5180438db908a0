// An event's SetEvent releases the threads that wait at that moment, even
// when ResetEvent or a second SetEvent follows before they run. Only the
// library's private part can tell that a thread really sits in the wait, so
// these tests link the library's objects. (Windows releases waiters this way
// itself and offers no such look; the tests belong to the POSIX layer.)
#include <gtest/gtest.h>
#include <mivex/threadbase/NativeSync.h>

#include <chrono>
#include <future>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using ThreadLib::Internal::kInfinite;
using ThreadLib::Internal::NativeEvent;

namespace {

// Waits (bounded) until n threads are queued in the event's Wait().
bool Queued(NativeEvent& event, int n) {
    const auto until = std::chrono::steady_clock::now() + MivexTest::kBound;
    while (event.QueuedWaiters() != n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Lets every waiter go when a round ends early, so that a failed round
// reports instead of hanging in the futures' destructors.
struct ReleaseOnExit {
    NativeEvent& event;
    std::vector<std::future<bool>>& waiters;
    ~ReleaseOnExit() {
        for (auto& w : waiters) {
            while (w.valid() && w.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                event.Set();
                std::this_thread::yield();
            }
        }
    }
};

}  // namespace

TEST(EventReleaseTest, SetReleasesTheThreadsWaitingAtThatMoment) {
    struct Case {
        std::string name;
        bool manual;
        int waiters;
        // What the main thread does once every waiter is queued.
        std::function<void(NativeEvent&)> act;
        bool signalledAfter;  // the event's state once the waiters are out
    };
    const std::vector<Case> cases = {
        {"manual-reset: Set, then Reset at once", true, 2, [](NativeEvent& e) { e.Set(); e.Reset(); }, false},
        {"manual-reset: Set releases three", true, 3, [](NativeEvent& e) { e.Set(); }, true},
        {"auto-reset: two quick Sets, two waiters", false, 2, [](NativeEvent& e) { e.Set(); e.Set(); }, false},
        {"auto-reset: Set, Reset, Set, two waiters", false, 2,
         [](NativeEvent& e) { e.Set(); e.Reset(); e.Set(); }, false},
        {"auto-reset: two Sets, one waiter: the second stays", false, 1,
         [](NativeEvent& e) { e.Set(); e.Set(); }, true},
    };
    // The lost wake-ups showed in about half of the rounds; many rounds make
    // a return of the fault all but certain to show.
    constexpr int kRounds = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < kRounds; ++round) {
            NativeEvent event(c.manual, false);
            ASSERT_TRUE(event.Valid());
            std::vector<std::future<bool>> waiters;
            ReleaseOnExit cleanup{event, waiters};
            for (int i = 0; i < c.waiters; ++i) {
                waiters.push_back(std::async(std::launch::async, [&] { return event.Wait(kInfinite); }));
            }
            ASSERT_TRUE(Queued(event, c.waiters)) << "round " << round;
            c.act(event);
            for (auto& w : waiters) {
                ASSERT_TRUE(MivexTest::Ready(w)) << "round " << round << ": a waiter was not released";
                EXPECT_TRUE(w.get());
            }
            EXPECT_EQ(event.QueuedWaiters(), 0);
            EXPECT_EQ(event.Wait(0), c.signalledAfter) << "round " << round;
        }
    }
}

TEST(EventReleaseTest, AWaiterThatTimedOutLeavesTheQueue) {
    // A timed-out waiter must not take a later release from a live one.
    NativeEvent event(false, false);
    EXPECT_FALSE(event.Wait(20));
    EXPECT_EQ(event.QueuedWaiters(), 0);
    auto live = std::async(std::launch::async, [&] { return event.Wait(kInfinite); });
    ASSERT_TRUE(Queued(event, 1));
    auto shortWait = std::async(std::launch::async, [&] { return event.Wait(30); });
    EXPECT_FALSE(shortWait.get());
    event.Set();
    ASSERT_TRUE(MivexTest::Ready(live));
    EXPECT_TRUE(live.get());
    EXPECT_FALSE(event.Wait(0));
}
