// What only the Windows layer has: kernel handles that each object owns and
// closes, INFINITE as the platform's own "no limit", and threads that the
// platform suspends wherever they are.
#include <gtest/gtest.h>
#include <mivex/mivex.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "TestSupport.h"

using namespace ThreadLib;

namespace {

constexpr DWORD kBoundMs = 10000;

// Counts its passes; each pass waits on `pass`, so the test decides when a
// pass ends. Records whether the closing steps ran.
class CountingLoop : public Thread {
public:
    ~CountingLoop() override { DestroyThread(); }

    using CRepetition::SetExit;

    Semphore pass;
    Semphore passStarted;
    std::atomic<int> inits{0};
    std::atomic<int> passes{0};
    std::atomic<int> exits{0};

private:
    int Init() override {
        inits.fetch_add(1);
        return 1;
    }
    unsigned int RunOnce() override {
        passes.fetch_add(1);
        passStarted.PostSem();
        pass.WaitSem();
        return 0;
    }
    unsigned int Exit() override {
        exits.fetch_add(1);
        return 7;
    }
};

// The process's open handles, found by asking after each possible value
// (handle values are multiples of 4). GetProcessHandleCount would be
// simpler, but Wine does not count.
int HandleCount() {
    int count = 0;
    for (std::uintptr_t value = 4; value < 65536; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

}  // namespace

TEST(WindowsLayerTest, EveryObjectClosesItsKernelHandles) {
    // Warm-up: the first use of each kind may open handles that the process
    // keeps (the C library's, the loader's).
    {
        Semphore s;
        Event e;
        CountingLoop loop;
        ASSERT_TRUE(loop.CreateThread(true, 0));
        ASSERT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
        loop.SetExit(true);
        loop.pass.PostSem();
    }
    const int before = HandleCount();
    // The probe itself sees a handle made for the purpose.
    HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(HandleCount(), before + 1);
    CloseHandle(probe);
    for (int round = 0; round < 50; ++round) {
        auto sem = std::make_unique<Semphore>(1);
        auto manual = std::make_unique<Event>(false, true);
        auto automatic = std::make_unique<Event>(true, false);
        auto rw = std::make_unique<ReadWriteMutex>();
        auto counter = std::make_unique<ResourceCount>(1, 1);
        CountingLoop loop;
        ASSERT_TRUE(loop.CreateThread(true, 0));
        ASSERT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
        EXPECT_TRUE(manual->SetEvent());
        EXPECT_TRUE(automatic->WaitEvent(0));
        EXPECT_TRUE(rw->LockWrite());
        rw->Unlock();
        loop.SetExit(true);
        loop.pass.PostSem();
        EXPECT_TRUE(loop.WaitExit(kBoundMs));
        EXPECT_TRUE(loop.IsCreated());  // the handle outlives the thread until DestroyThread
        EXPECT_EQ(loop.DestroyThread(), 1u);
        EXPECT_FALSE(loop.IsCreated());
    }
    EXPECT_EQ(HandleCount(), before);
}

TEST(WindowsLayerTest, InfiniteMeansNoLimit) {
    // INFINITE is the same 4294967295 the portable contract names; a wait
    // with it returns only once the object is signalled.
    static_assert(INFINITE == 4294967295u);
    Event event;
    CountingLoop loop;
    ASSERT_TRUE(loop.CreateThread(true, 0));
    ASSERT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
    Semphore waiting;
    std::atomic<bool> eventWaitDone{false};
    struct Waiter : Thread {
        Event* event = nullptr;
        Semphore* waiting = nullptr;
        std::atomic<bool>* done = nullptr;
        bool result = false;
        ~Waiter() override { DestroyThread(); }
        unsigned int RunOnce() override {
            waiting->PostSem();
            result = event->WaitEvent(INFINITE);
            done->store(true);
            SetExit(true);
            return 0;
        }
    } waiter;
    waiter.event = &event;
    waiter.waiting = &waiting;
    waiter.done = &eventWaitDone;
    ASSERT_TRUE(waiter.CreateThread(true, 0));
    ASSERT_EQ(waiting.TimeWaitSem(kBoundMs), 1);
    EXPECT_FALSE(waiter.WaitExit(0));
    EXPECT_FALSE(eventWaitDone.load());
    ASSERT_TRUE(event.SetEvent());
    EXPECT_TRUE(waiter.WaitExit(INFINITE));
    EXPECT_TRUE(waiter.result);

    EXPECT_FALSE(loop.WaitExit(0));
    loop.SetExit(true);
    loop.pass.PostSem();
    EXPECT_TRUE(loop.WaitExit(INFINITE));
    EXPECT_EQ(loop.exits.load(), 1);
}

TEST(WindowsLayerTest, SuspendCountsAreThePlatformsOwn) {
    CountingLoop loop;
    ASSERT_TRUE(loop.CreateThread(true, 0));
    ASSERT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
    EXPECT_EQ(loop.Suspend(), 0u);
    EXPECT_EQ(loop.Suspend(), 1u);
    ASSERT_TRUE(loop.Resume());
    // Still suspended (count 1): its next pass cannot start.
    loop.pass.PostSem();
    EXPECT_EQ(loop.passStarted.TimeWaitSem(50), 0);
    ASSERT_TRUE(loop.Resume());
    EXPECT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
    loop.SetExit(true);
    loop.pass.PostSem();
    EXPECT_TRUE(loop.WaitExit(kBoundMs));
}

TEST(WindowsLayerTest, AThreadDestroyedWhileSuspendedEnds) {
    struct Case {
        const char* name;
        bool startLoop;    // resumed and into its first pass before the suspend
        int extraSuspends;
        int passes;        // passes the loop has run at the end
        int closings;      // Init and Exit calls
    };
    const Case cases[] = {
        {"suspended inside its loop", true, 1, 1, 1},
        {"suspended twice inside its loop", true, 2, 1, 1},
        {"never resumed", false, 0, 0, 0},
        {"never resumed, suspended once more", false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingLoop loop;
        ASSERT_TRUE(loop.CreateThread(c.startLoop, 0));
        if (c.startLoop) {
            ASSERT_EQ(loop.passStarted.TimeWaitSem(kBoundMs), 1);
        }
        for (int i = 0; i < c.extraSuspends; ++i) EXPECT_NE(loop.Suspend(), 4294967295u);
        // The pass may end now, but the thread stays suspended until
        // DestroyThread lifts every suspension.
        loop.pass.PostSem();
        auto destroy = std::async(std::launch::async, [&] { return loop.DestroyThread(); });
        ASSERT_TRUE(MivexTest::Ready(destroy));
        EXPECT_EQ(destroy.get(), 1u);
        EXPECT_EQ(loop.passes.load(), c.passes);
        EXPECT_EQ(loop.inits.load(), c.closings);
        EXPECT_EQ(loop.exits.load(), c.closings);
    }
}
