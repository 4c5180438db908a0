/*
 * Tests the thread library's loop object and its thread wrapper. CRepetition drives Init, then
 * RunOnce passes until the exit flag is set, then ExitRun and Exit; Thread runs that sequence on a
 * thread it creates, suspends, resumes, waits for and destroys. RecordingLoop appends one letter
 * per step under a mutex and posts semaphores from Init and at the start of each pass, so the test
 * thread can wait for those points and then compare the letter string. Its blocking passes wait
 * until a test releases them, so tests can set the flag, destroy or re-create while a pass is in
 * progress.
 */
#include <gtest/gtest.h>
#include <mivex/mivex.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace ThreadLib;

namespace {

// A loop that records its steps. Each pass waits on `pass` so that tests
// decide when a pass ends; SetExit plus one post ends the loop.
class RecordingLoop : public Thread {
public:
    // With passesBeforeExit -1, every pass blocks on pass. A positive n runs passes without
    // blocking and sets the exit flag on the nth, so 2 gives two R steps.
    explicit RecordingLoop(int initResult = 1, int passesBeforeExit = -1)
        : m_initResult(initResult), m_passesLeft(passesBeforeExit) {}
    // Ends the thread before the semaphores and the step string go away; as the destruction test
    // shows, this blocks until a pass in progress ends.
    ~RecordingLoop() override { DestroyThread(); }

    using CRepetition::IsExit;
    using CRepetition::RunProc;
    using CRepetition::SetExit;

    // Returns a copy under the lock, because the loop thread may be appending at the same time.
    std::string Steps() {
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        return m_steps;
    }
    // Lets one blocked pass end.
    void ReleasePass() { pass.PostSem(); }

    // pass gates each blocking pass, passStarted is posted as each pass begins, and initDone is
    // posted from Init, so the test can wait for either point.
    Semphore pass;
    Semphore passStarted;
    Semphore initDone;

private:
    void Record(char c) {
        std::lock_guard<std::mutex> lock(m_stepsMutex);
        m_steps += c;
    }
    int Init() override {
        Record('I');
        initDone.PostSem();
        return m_initResult;
    }
    unsigned int RunOnce() override {
        Record('R');
        passStarted.PostSem();
        // Counted mode: with m_passesLeft 2, the first pass leaves 1 and the second reaches 0 and
        // sets the exit flag, so RunProc records IRREX.
        if (m_passesLeft >= 0) {
            if (--m_passesLeft == 0) SetExit(true);
            return 7;
        }
        // Blocks until ReleasePass; the loop ends afterwards only if the exit flag was set first.
        pass.WaitSem();
        return 7;
    }
    unsigned int ExitRun() override {
        Record('E');
        return 1;
    }
    unsigned int Exit() override {
        Record('X');
        // RunProc returns this value, which the sequence test checks as 42.
        return 42;
    }

    std::mutex m_stepsMutex;
    std::string m_steps;
    const int m_initResult;
    int m_passesLeft;
};

// Stops a RecordingLoop's blocked pass from another thread.
void StopLoop(RecordingLoop& loop) {
    // The flag is set before the pass is released, so the loop sees it when the pass returns
    // instead of starting another pass and blocking again.
    loop.SetExit(true);
    loop.ReleasePass();
}

}  // namespace

TEST(CRepetitionTest, RunProcSequence) {
    struct Case {
        std::string name;
        int initResult;
        int passes;
        bool exitBefore;
        std::string steps;
    };
    // With a negative Init, RunProc skips the passes and ExitRun but still calls Exit; with the
    // flag set beforehand, ExitRun and Exit run without any pass.
    const std::vector<Case> cases = {
        {"normal run", 1, 2, false, "IRREX"},
        {"Init 0 still runs", 0, 1, false, "IREX"},
        {"negative Init skips Run and ExitRun", -1, 1, false, "IX"},
        {"exit flag set before: no pass", 1, 1, true, "IEX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLoop loop(c.initResult, c.passes);
        if (c.exitBefore) loop.SetExit(true);
        EXPECT_EQ(loop.RunProc(), 42u);
        EXPECT_EQ(loop.Steps(), c.steps);
    }
}

TEST(CRepetitionTest, RunReturnsLastPassOrZero) {
    struct Counter : CRepetition {
        unsigned int passes = 0;
        unsigned int RunOnce() override {
            // The passes return 10, 20 and 30; the third sets the flag, so Run returns 30.
            if (++passes == 3) SetExit(true);
            return passes * 10;
        }
    };
    Counter c;
    EXPECT_EQ(c.Run(), 30u);
    EXPECT_EQ(c.Run(), 0u);  // flag still set: no pass
    // The copy's IsExit shows that copying carries the exit flag along.
    Counter copy(c);
    EXPECT_TRUE(copy.IsExit());
    // Defaults of the closing steps.
    EXPECT_EQ(c.Init(), 1);
    EXPECT_EQ(c.ExitRun(), 1u);
    EXPECT_EQ(c.Exit(), 1u);
    c.SetExit(false);
    c.passes = 0;
    // With the flag cleared the passes run again, and RunProc returns the default Exit result 1.
    EXPECT_EQ(c.RunProc(), 1u);
}

TEST(ThreadTest, CreatedSuspendedStartsOnlyOnResume) {
    RecordingLoop loop;
    // false creates the thread without starting the loop, so Init must not run within the 50 ms
    // wait.
    ASSERT_TRUE(loop.CreateThread(false, 0));
    EXPECT_TRUE(loop.IsCreated());
    EXPECT_EQ(loop.initDone.TimeWaitSem(50), 0);
    EXPECT_EQ(loop.Steps(), "");
    // The start gate counts like a suspend count.
    EXPECT_EQ(loop.Suspend(), 1u);
    // After that Suspend, one Resume is not enough: initDone stays unposted until the second
    // Resume.
    ASSERT_TRUE(loop.Resume());
    EXPECT_EQ(loop.initDone.TryWaitSem(), 0);
    ASSERT_TRUE(loop.Resume());
    ASSERT_EQ(loop.initDone.TimeWaitSem(10000), 1);
    ASSERT_EQ(loop.passStarted.TimeWaitSem(10000), 1);
#if defined(_WIN32)
    EXPECT_EQ(loop.Suspend(), 0u);  // Windows suspends a running thread; Resume() lets it go on
#else
    EXPECT_EQ(loop.Suspend(), 4294967295u);  // a running thread cannot be suspended here
#endif
    EXPECT_TRUE(loop.Resume());
    StopLoop(loop);
    EXPECT_TRUE(loop.WaitExit(10000));
    // DestroyThread reports 1 and gives up the thread, so IsCreated turns false.
    EXPECT_EQ(loop.DestroyThread(), 1u);
    EXPECT_FALSE(loop.IsCreated());
}

TEST(ThreadTest, WithoutThread) {
    RecordingLoop loop;
    EXPECT_FALSE(loop.IsCreated());
    // With no thread, WaitExit fails at once for both a zero and a no-limit wait, and Suspend
    // returns 4294967295u.
    EXPECT_FALSE(loop.WaitExit(0));
    EXPECT_FALSE(loop.WaitExit(4294967295u));
    EXPECT_EQ(loop.Suspend(), 4294967295u);
    EXPECT_EQ(loop.DestroyThread(), 1u);
    EXPECT_TRUE(loop.IsExit());  // the only effect
    EXPECT_EQ(loop.Steps(), "");
}

TEST(ThreadTest, WaitExitTellsARunningLoopFromAnEndedOne) {
    RecordingLoop loop;
    ASSERT_TRUE(loop.CreateThread(true, 0));
    ASSERT_EQ(loop.passStarted.TimeWaitSem(10000), 1);
    // The loop is blocked in its first pass, so both the zero and the 20 ms wait report it as
    // still running.
    EXPECT_FALSE(loop.WaitExit(0));
    EXPECT_FALSE(loop.WaitExit(20));
    StopLoop(loop);
    EXPECT_TRUE(loop.WaitExit(10000));
    EXPECT_TRUE(loop.WaitExit(0));
    EXPECT_EQ(loop.Steps(), "IREX");
    EXPECT_TRUE(loop.IsCreated());  // still held until DestroyThread
}

TEST(ThreadTest, DestructionWaitsForTheCurrentPassAndClosingSteps) {
    auto loop = std::make_unique<RecordingLoop>();
    ASSERT_TRUE(loop->CreateThread(true, 1 << 16));
    ASSERT_EQ(loop->passStarted.TimeWaitSem(10000), 1);
    RecordingLoop* raw = loop.get();
    std::atomic<bool> destroyed{false};
    auto destroyer = std::async(std::launch::async, [&] {
        loop.reset();
        destroyed.store(true);
    });
    // The destructor sets the flag; the pass still waits and so must it.
    while (!raw->IsExit() && !destroyed.load()) std::this_thread::yield();
    // The destructor has set the flag but is still blocked on the pass, so the task has not
    // finished; IR shows that neither ExitRun nor Exit ran.
    EXPECT_FALSE(destroyed.load());
    std::string steps = raw->Steps();
    EXPECT_EQ(steps, "IR");
    // Releasing the pass lets the loop see the flag, run E and X and end, after which reset
    // returns.
    raw->ReleasePass();
    ASSERT_TRUE(MivexTest::Ready(destroyer));
    EXPECT_TRUE(destroyed.load());
}

TEST(ThreadTest, SecondCreateEndsTheFirstThreadAndClearsTheFlag) {
    RecordingLoop loop;
    ASSERT_TRUE(loop.CreateThread(true, 0));
    ASSERT_EQ(loop.passStarted.TimeWaitSem(10000), 1);
    // The old pass is blocked: it ends once the second CreateThread has set
    // the flag and this helper lets the pass go.
    auto helper = std::async(std::launch::async, [&] {
        while (!loop.IsExit()) std::this_thread::yield();
        // The pass is released only after the second CreateThread has set the flag, so the old
        // loop ends instead of starting another pass.
        loop.ReleasePass();
    });
    testing::internal::CaptureStderr();
    // A second CreateThread ends the running thread first, then starts a new one with the flag
    // cleared, which gives IREX twice.
    ASSERT_TRUE(loop.CreateThread(true, 0));
    std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(MivexTest::Ready(helper));
    ASSERT_EQ(loop.passStarted.TimeWaitSem(10000), 1);
    EXPECT_FALSE(loop.IsExit());
    StopLoop(loop);
    EXPECT_TRUE(loop.WaitExit(10000));
    EXPECT_EQ(loop.Steps(), "IREXIREX");
#ifdef NDEBUG
    // Builds with NDEBUG write no report; checking builds write one naming the handle condition.
    EXPECT_EQ(report, "");
#else
    EXPECT_NE(report.find("!m_threadHandle"), std::string::npos) << report;
#endif
}

TEST(ThreadTest, DestroyingANeverResumedThreadEndsItWithoutRunningTheLoop) {
    RecordingLoop loop;
    ASSERT_TRUE(loop.CreateThread(false, 0));
    // Runs in a task so that a destroy that never returns fails Ready instead of hanging; the loop
    // never ran, so no steps are recorded.
    auto destroy = std::async(std::launch::async, [&] { return loop.DestroyThread(); });
    ASSERT_TRUE(MivexTest::Ready(destroy));
    EXPECT_EQ(destroy.get(), 1u);
    EXPECT_EQ(loop.Steps(), "");
}

TEST(ThreadTest, CheckingBuildReportsResumeWithoutThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "misuse reports exist only in checking (non-NDEBUG) builds";
#else
    RecordingLoop loop;
    testing::internal::CaptureStderr();
    // Resume without a thread fails, and a checking build writes the failed condition to stderr.
    EXPECT_FALSE(loop.Resume());
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("m_threadHandle != NULL"), std::string::npos) << report;
#endif
}

namespace {

// A self-deleting loop that runs a few passes and then tells where its last
// steps ran.
class SelfDeleting : public CThreadLayer {
public:
    // Outlives the object and receives its reports; OnAutoDeleteObj and the destructor each set
    // one promise.
    struct Log {
        std::promise<std::thread::id> autoDeleteThread;
        std::promise<std::thread::id> destructorThread;
        std::atomic<bool> exitBeforeAutoDelete{false};
        std::atomic<bool> exitDone{false};
    };
    // Passing true makes the object end its own life after its loop, as the test below checks
    // through the destructor's promise.
    explicit SelfDeleting(Log& log) : CThreadLayer(true), m_log(log) {}
    ~SelfDeleting() override {
        m_log.destructorThread.set_value(std::this_thread::get_id());
    }

private:
    unsigned int RunOnce() override {
        // Three passes run, then the flag ends the loop.
        if (++m_passes == 3) SetExit(true);
        return 0;
    }
    unsigned int Exit() override {
        m_log.exitDone.store(true);
        return 1;
    }
    void OnAutoDeleteObj() override {
        // Records whether Exit had already run, so the test can check the order Exit then
        // OnAutoDeleteObj.
        m_log.exitBeforeAutoDelete.store(m_log.exitDone.load());
        m_log.autoDeleteThread.set_value(std::this_thread::get_id());
    }

    Log& m_log;
    int m_passes = 0;
};

}  // namespace

TEST(ThreadTest, SelfDeletingObjectEndsItsOwnLifeInItsThread) {
    SelfDeleting::Log log;
    auto onAutoDelete = log.autoDeleteThread.get_future();
    auto inDestructor = log.destructorThread.get_future();
    // Created with new and never deleted here; the destructor's promise shows that its own thread
    // destroys it.
    auto* obj = new SelfDeleting(log);
    ASSERT_TRUE(obj->CreateThread(true, 0));
    ASSERT_TRUE(MivexTest::Ready(inDestructor));
    ASSERT_TRUE(MivexTest::Ready(onAutoDelete));
    const std::thread::id where = onAutoDelete.get();
    EXPECT_NE(where, std::this_thread::get_id());
    // OnAutoDeleteObj and the destructor ran on the same thread, which is not the test's thread.
    EXPECT_EQ(inDestructor.get(), where);
    EXPECT_TRUE(log.exitBeforeAutoDelete.load());
}
