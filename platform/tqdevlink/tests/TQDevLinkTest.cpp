// TQDevLink against emulated devices (the devsim library, in-process on
// loopback) and against a scripted fake device for broken answers.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <latch>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/devsim/testing/EventRecorder.h>
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using tqtest::EventLog;
using tqtest::FakeDevice;
using tqtest::MakeRecord;

// Builds the emulated device's settings; the address, user and password match what LoginFor sends,
// and the MAC, serial and model code are the starting values the get and set tests compare
// against.
devsim::DeviceConfig Config(const std::string& type = "IPC", std::map<std::string, std::string> behaviour = {}) {
    devsim::DeviceConfig c;
    c.name = "dut";
    c.type = type;
    c.address = "127.0.0.1";
    c.user = "admin";
    c.password = "secret";
    c.mac = "00:11:22:33:44:55";
    c.sn = "SN-OLD";
    c.modelCode = 0x46;
    c.behaviour = std::move(behaviour);
    return c;
}

// Every test runs between one Startup and one Cleanup; devices are kept in m_devices so that
// references returned by StartDevice stay valid until TearDown stops them.
class TQDevLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Startup and every other library call in these tests report success as 1.
        ASSERT_EQ(TQ_NET_Startup(), 1);
        // Short limits keep the failure cases quick.
        ASSERT_EQ(TQ_NET_SetWaitTime(1, 1, 1), 1);
    }
    // Cleanup comes first so that every login and preview is ended before the devices they talk to
    // go away.
    void TearDown() override {
        EXPECT_EQ(TQ_NET_Cleanup(), 1);
        for (auto& d : m_devices) d->Stop();
    }

    // A device that fails to start is still kept, so TearDown stops it like the others; the sink,
    // when given, receives the device's own event lines.
    devsim::Device& StartDevice(const devsim::DeviceConfig& config, devsim::EventSink sink = nullptr) {
        auto device = devsim::MakeSdkDevice(config, std::move(sink));
        std::string error;
        EXPECT_TRUE(device->Start(&error)) << error;
        m_devices.push_back(std::move(device));
        return *m_devices.back();
    }

    // The record carries the log as user data and EventLog::Callback as the callback, so every
    // login event lands in that log.
    TQ_NET_LoginInfo LoginFor(devsim::Device& d, EventLog* log, const std::string& password = "secret") {
        return MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", d.Port(), "admin", password, log, &EventLog::Callback);
    }

    // A login that has reported success.
    TQ_HANDLE LoggedIn(devsim::Device& d, EventLog* log) {
        // byDeviceKind stays 0 here; the next line sets it from the device's type.
        TQ_NET_LoginInfo info = LoginFor(d, log);
        info.byDeviceKind = d.State().type == "DVR" ? 1 : 0;  // a device takes logins for its own kind only
        TQ_HANDLE h = TQ_NET_Login(&info);
        EXPECT_NE(h, 0u);
        // The handle is returned before the login is done; only the LOGIN_OK event says the
        // connection can take calls.
        EXPECT_TRUE(log->WaitFor(TQ_NET_EVENT_LOGIN_OK));
        return h;
    }

    // Outlive the test body: library and device threads report into them
    // until TearDown has ended every login and stopped every device.
    EventLog& NewLog() { return m_logs.emplace_back(); }
    // A deque keeps references to its earlier elements valid when a new log is added at the end,
    // which NewLog relies on because tests hold several logs at once.
    std::deque<EventLog> m_logs;
    // Filled through its Sink() by devices started with it, so tests can wait for what the device
    // saw, not only for what the library reported.
    devsim::EventRecorder m_deviceEvents;
    std::vector<std::unique_ptr<devsim::Device>> m_devices;
};

// ---- Login ------------------------------------------------------------------

struct LoginCase {
    // Shown by SCOPED_TRACE so a failure names its case.
    const char* name;
    std::map<std::string, std::string> behaviour;
    std::string password;
    // False stops the device after its port is read, so the login goes to a port where nobody
    // accepts.
    bool deviceListening;
    std::string address;  // empty: 127.0.0.1
    uint32_t expected;
};

// Each case starts its own device and login and checks that the outcome arrives as exactly one
// event, carrying the handle that Login returned and the record's user data, on a thread other
// than the test's. A non-zero handle comes back even for logins that will fail, because the
// outcome is only reported later through the callback.
TEST_F(TQDevLinkTest, LoginReportsItsOutcomeOnceOnALibraryThreadWithTheUserData) {
    const LoginCase cases[] = {
        {"good credentials", {}, "secret", true, "", TQ_NET_EVENT_LOGIN_OK},
        {"wrong password", {}, "wrong", true, "", TQ_NET_EVENT_LOGIN_FAILED},
        {"device refuses every login", {{"refuse_login", "1"}}, "secret", true, "", TQ_NET_EVENT_LOGIN_FAILED},
        {"device says nothing", {{"silent", "1"}}, "secret", true, "", TQ_NET_EVENT_LOGIN_FAILED},
        {"nobody listening", {}, "secret", false, "", TQ_NET_EVENT_LOGIN_FAILED},
        {"address is not IPv4", {}, "secret", true, "camera.local", TQ_NET_EVENT_LOGIN_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The behaviour map switches the emulated device into refusing, silent and similar modes.
        devsim::Device& d = StartDevice(Config("IPC", c.behaviour));
        uint16_t port = d.Port();
        if (!c.deviceListening) d.Stop();
        EventLog& log = NewLog();
        // An empty address means loopback; the non-IPv4 case passes a host name instead, which
        // must fail rather than be looked up.
        auto info = MakeRecord<TQ_NET_LoginInfo>(c.address.empty() ? "127.0.0.1" : c.address, port, "admin",
                                                 c.password, &log, &EventLog::Callback);
        TQ_HANDLE h = TQ_NET_Login(&info);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(log.WaitForCount(1));
        // Exactly one event: give a stray second one the chance to show up.
        EXPECT_FALSE(log.WaitForCount(2, 200ms));
        auto events = log.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, c.expected);
        EXPECT_EQ(events[0].handle, h);
        EXPECT_EQ(events[0].user, &log);
        // The callback runs on a library thread, never inside the Login call itself.
        EXPECT_NE(events[0].thread, std::this_thread::get_id());
        // Logout returns 1 for every case, failed logins included, since each of them still holds
        // a handle.
        EXPECT_EQ(TQ_NET_Logout(h), 1);
    }
}

// Logging in twice with the same record yields two different handles, and the device's request log
// shows the kind the first login sent.
TEST_F(TQDevLinkTest, LoginSendsTheDeviceKindAndHandlesAreDistinct) {
    devsim::Device& d = StartDevice(Config("DVR"));
    EventLog& log = NewLog();
    auto info = LoginFor(d, &log);
    // 1 makes the login ask for a DVR, matching the device's type; LoggedIn derives the same value
    // from the device.
    info.byDeviceKind = 1;
    TQ_HANDLE a = TQ_NET_Login(&info);
    TQ_HANDLE b = TQ_NET_Login(&info);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    // Both logins must report before the request log is read, so the first request is already
    // recorded.
    ASSERT_TRUE(log.WaitForCount(2));
    auto requests = d.RequestLog();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "LOGIN user=admin kind=DVR -> ok");
    // A null record is refused at once with a zero handle.
    EXPECT_EQ(TQ_NET_Login(nullptr), 0u);
}

// ---- Get and set ------------------------------------------------------------

TEST_F(TQDevLinkTest, NetParamRoundTripChangesTheDevice) {
    devsim::Device& d = StartDevice(Config());
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);

    TQ_NET_NetParam net{};
    // The second argument is 0 in every call in this file.
    ASSERT_EQ(TQ_NET_GetNetParam(h, 0, &net), 1);
    EXPECT_STREQ(net.szMac, "00:11:22:33:44:55");
    // The IP and netmask are the emulator's defaults, since Config sets none.
    EXPECT_STREQ(net.szIp, "192.168.1.10");
    EXPECT_STREQ(net.szNetmask, "255.255.255.0");

    // Only the MAC changes, so the read-back below also shows the IP left as it was.
    std::snprintf(net.szMac, sizeof net.szMac, "%s", "0a:1b:2c:3d:4e:5f");
    ASSERT_EQ(TQ_NET_SetNetParam(h, 0, &net), 1);

    TQ_NET_NetParam again{};
    ASSERT_EQ(TQ_NET_GetNetParam(h, 0, &again), 1);
    EXPECT_STREQ(again.szMac, "0a:1b:2c:3d:4e:5f");
    EXPECT_STREQ(again.szIp, "192.168.1.10");
    // State() reads the emulated device directly, proving the write reached the device and was not
    // just cached by the library.
    EXPECT_EQ(d.State().mac, "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(d.State().ip, "192.168.1.10");
}

TEST_F(TQDevLinkTest, P2PRoundTripChangesTheSerialNumber) {
    devsim::Device& d = StartDevice(Config());
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);

    TQ_NET_P2PInfo p2p{};
    // The serial read here is the sn that Config gave the device.
    ASSERT_EQ(TQ_NET_GetP2P(h, &p2p), 1);
    EXPECT_STREQ(p2p.szSerial, "SN-OLD");
    std::snprintf(p2p.szSerial, sizeof p2p.szSerial, "%s", "KV2026-000123");
    ASSERT_EQ(TQ_NET_SetP2P(h, &p2p), 1);
    TQ_NET_P2PInfo again{};
    ASSERT_EQ(TQ_NET_GetP2P(h, &again), 1);
    EXPECT_STREQ(again.szSerial, "KV2026-000123");
    EXPECT_EQ(d.State().sn, "KV2026-000123");
}

// The model code is not a named field of the record; it is read as its raw byte at offset 1.
TEST_F(TQDevLinkTest, DeviceInfoBringsTheModelCodeInByteOne) {
    struct {
        const char* type;
        uint8_t model;
    } cases[] = {{"IPC", 0x46}, {"DVR", 0x10}, {"IPC", 0xEA}};
    for (const auto& c : cases) {
        auto config = Config(c.type);
        config.modelCode = c.model;
        devsim::Device& d = StartDevice(config);
        EventLog& log = NewLog();
        TQ_HANDLE h = LoggedIn(d, &log);
        TQ_NET_DeviceInfo info;
        // Zeroing first means byte 1 can only hold the model code if GetDeviceInfo wrote it.
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(TQ_NET_GetDeviceInfo(h, &info), 1);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info)[1], c.model);
        // The device kind follows the type, 1 for DVR and 0 for IPC.
        EXPECT_EQ(info.byDeviceKind, std::string(c.type) == "DVR" ? 1 : 0);
    }
}

// Each write the device refuses returns 0 and leaves the device's state as it was, while the login
// keeps working.
TEST_F(TQDevLinkTest, RefusedWritesReturnZeroAndChangeNothing) {
    struct {
        const char* name;
        std::map<std::string, std::string> behaviour;
        // Skips the reads, so the records are all zeros apart from the MAC and serial written
        // below.
        bool zeroRecord;  // write what a failed read leaves behind
    } cases[] = {
        {"MAC refused", {{"refuse_mac", "1"}}, false},
        {"SN refused", {{"refuse_sn", "1"}}, false},
        {"empty address record", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Device& d = StartDevice(Config("IPC", c.behaviour));
        EventLog& log = NewLog();
        TQ_HANDLE h = LoggedIn(d, &log);
        TQ_NET_NetParam net{};
        TQ_NET_P2PInfo p2p{};
        // In the normal cases the records are filled from the device first, so only the MAC and
        // serial differ from the device's current values.
        if (!c.zeroRecord) {
            ASSERT_EQ(TQ_NET_GetNetParam(h, 0, &net), 1);
            ASSERT_EQ(TQ_NET_GetP2P(h, &p2p), 1);
        }
        std::snprintf(net.szMac, sizeof net.szMac, "%s", "0a:0b:0c:0d:0e:0f");
        std::snprintf(p2p.szSerial, sizeof p2p.szSerial, "%s", "SN-NEW");
        // Worked through for "empty address record": macRefused is true and snRefused false, so
        // SetNetParam returns 0 and the MAC stays as it was, while SetP2P returns 1 and sn becomes
        // SN-NEW.
        bool macRefused = c.behaviour.count("refuse_mac") || c.zeroRecord;
        bool snRefused = c.behaviour.count("refuse_sn") > 0;
        EXPECT_EQ(TQ_NET_SetNetParam(h, 0, &net), macRefused ? 0 : 1);
        EXPECT_EQ(TQ_NET_SetP2P(h, &p2p), snRefused ? 0 : 1);
        EXPECT_EQ(d.State().mac, macRefused ? "00:11:22:33:44:55" : "0a:0b:0c:0d:0e:0f");
        EXPECT_EQ(d.State().sn, snRefused ? "SN-OLD" : "SN-NEW");
        // A refusal is an answer, not a broken connection.
        TQ_NET_NetParam after{};
        // A read after the refusal must still succeed on the same handle.
        EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &after), 1);
    }
}

// Three handles that have no working login: one whose login failed, 0, and an arbitrary value.
// Every get, set and preview start on them must return 0.
TEST_F(TQDevLinkTest, CallsWithoutAnEstablishedLoginReturnZero) {
    devsim::Device& refusing = StartDevice(Config("IPC", {{"refuse_login", "1"}}));
    EventLog& log = NewLog();
    auto info = LoginFor(refusing, &log);
    TQ_HANDLE failed = TQ_NET_Login(&info);
    // Waiting for the failure makes sure the handle is known to have no connection before it is
    // used.
    ASSERT_TRUE(log.WaitFor(TQ_NET_EVENT_LOGIN_FAILED));

    TQ_NET_NetParam net;
    // Filled with 0xAB so a failed read that writes anything can be seen.
    std::memset(&net, 0xAB, sizeof net);
    TQ_NET_P2PInfo p2p{};
    TQ_NET_DeviceInfo dev{};
    for (TQ_HANDLE h : {failed, TQ_HANDLE{0}, TQ_HANDLE{0xDEADBEEF}}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 0);
        EXPECT_EQ(TQ_NET_SetNetParam(h, 0, &net), 0);
        EXPECT_EQ(TQ_NET_GetP2P(h, &p2p), 0);
        EXPECT_EQ(TQ_NET_SetP2P(h, &p2p), 0);
        EXPECT_EQ(TQ_NET_GetDeviceInfo(h, &dev), 0);
        // The client record points at the device and has no callback and no user data; ClientStart
        // must still refuse, because the handle has no login.
        auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", refusing.Port(), "admin", "secret", nullptr, nullptr);
        EXPECT_EQ(TQ_NET_ClientStart(h, &client, 0), 0u);
    }
    // Only byte 0 is checked, after all three handles have failed their reads.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&net)[0], 0xAB) << "a failed read must leave the record alone";
    EXPECT_EQ(TQ_NET_Logout(0xDEADBEEF), 0);
    // A failed login's handle is freed once by Logout; the second Logout finds nothing and returns
    // 0.
    EXPECT_EQ(TQ_NET_Logout(failed), 1);
    EXPECT_EQ(TQ_NET_Logout(failed), 0);
}

// Calls on one login from several threads must not interleave their frames.
TEST_F(TQDevLinkTest, ConcurrentCallsOnOneLoginEachGetTheirOwnAnswer) {
    devsim::Device& d = StartDevice(Config());
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // The latch holds all four threads until every one has arrived, so their calls start together
    // and overlap.
    std::latch go(kThreads);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) {
                // Even threads read the net record and odd threads the P2P record, so an answer
                // delivered to the wrong caller shows up as a wrong field value.
                if (t % 2 == 0) {
                    TQ_NET_NetParam net{};
                    // A call counts only if it succeeded and returned the value the device holds.
                    good += TQ_NET_GetNetParam(h, 0, &net) == 1 && std::string(net.szMac) == "00:11:22:33:44:55";
                } else {
                    TQ_NET_P2PInfo p2p{};
                    good += TQ_NET_GetP2P(h, &p2p) == 1 && std::string(p2p.szSerial) == "SN-OLD";
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads of 50 calls each must give 200 good answers.
    EXPECT_EQ(good.load(), kThreads * kCalls);
}

// The reply wait is read when a login is made: a login made under a 3 s wait keeps it, and one
// made after the wait is cut to 1 s fails against a device that takes 1.5 s to answer.
TEST_F(TQDevLinkTest, ReplyWaitBoundsASlowDevice) {
    devsim::Device& d = StartDevice(Config("IPC", {{"slow_ms", "1500"}}));
    // The arguments are connect time, connect attempts and reply time, in that order.
    ASSERT_EQ(TQ_NET_SetWaitTime(1, 1, 3), 1);
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);  // 1.5 s answers, 3 s wait: fine
    TQ_NET_NetParam net{};
    EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 1);

    ASSERT_EQ(TQ_NET_SetWaitTime(1, 1, 1), 1);  // later logins wait 1 s: too short
    EventLog& slowLog = NewLog();
    auto info = LoginFor(d, &slowLog);
    TQ_HANDLE late = TQ_NET_Login(&info);
    ASSERT_TRUE(slowLog.WaitForCount(1));
    // Waiting for one event is enough, since the only possible outcome is the failure.
    EXPECT_EQ(slowLog.Events()[0].code, static_cast<uint32_t>(TQ_NET_EVENT_LOGIN_FAILED));
    // The returned value is not checked; the call only frees the handle.
    TQ_NET_Logout(late);
}

// Runs outside the fixture, without Startup. The cases accept connect times of 1 to 600 and 1 to
// 10 attempts, and reject a zero, negative or too large value in any field: 0, 601 and -5 for
// connect, 0 and 11 for attempts, 0 for reply, while a reply of 600 is accepted.
TEST(TQDevLinkWaitTime, OnlyValuesInRangeAreTaken) {
    struct {
        int connect, attempts, reply, expected;
    } cases[] = {{1, 1, 3, 1}, {600, 10, 600, 1}, {0, 1, 3, 0}, {1, 0, 3, 0},
                 {1, 1, 0, 0}, {601, 1, 3, 0},   {1, 11, 3, 0}, {-5, 1, 3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TQ_NET_SetWaitTime(c.connect, c.attempts, c.reply), c.expected)
            << c.connect << "," << c.attempts << "," << c.reply;
}

// ---- Preview and PTZ ----------------------------------------------------------

struct FrameCounter {
    // Guards the counts and sequence, and is the mutex cv waits with.
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    int badFrames = 0;
    uint32_t lastSequence = 0;
    // Set by the test once ClientStop has returned; an atomic because a library thread reads it
    // while drawing.
    std::atomic<bool> stopped{false};
    std::atomic<int> drawsAfterStop{0};

    // Called by the library for each decoded frame. It counts draws that arrive after stopped was
    // set, before taking the lock, and it marks a frame bad unless it has pixels, is 320 by 240,
    // has a stride of at least 320 * 4 = 1280 bytes and a sequence number above the previous
    // frame's.
    static void Draw(void* context, const TQ_NET_VideoFrame* f) {
        auto* self = static_cast<FrameCounter*>(context);
        if (self->stopped) ++self->drawsAfterStop;
        std::lock_guard<std::mutex> lock(self->m);
        bool sane = f->pPixels && f->nWidth == 320 && f->nHeight == 240 && f->nStride >= 320 * 4 &&
                    (self->frames == 0 || f->nSequence > self->lastSequence);
        if (!sane) ++self->badFrames;
        self->lastSequence = f->nSequence;
        ++self->frames;
        self->cv.notify_all();
    }
    bool WaitFrames(int n) {
        std::unique_lock<std::mutex> lock(m);
        // Gives up after 10 s, so a stream that never draws fails the test instead of hanging it.
        return cv.wait_for(lock, 10s, [&] { return frames >= n; });
    }
};

// A preview gets its own handle from the login, draws through the window only once it is set, ends
// with one ClientStop, and leaves the login usable.
TEST_F(TQDevLinkTest, PreviewDrawsLiveFramesIntoTheWindowUntilStopped) {
    devsim::Device& d = StartDevice(Config());
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);
    // The preview's events carry the login's log, so PREVIEW_STARTED and PREVIEW_LOST are looked
    // for there.
    auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", d.Port(), "admin", "secret", &log, nullptr);
    TQ_HANDLE preview = TQ_NET_ClientStart(h, &client, 0);
    ASSERT_NE(preview, 0u);
    EXPECT_NE(preview, h);

    FrameCounter counter;
    TQ_NET_Window window{&FrameCounter::Draw, &counter};
    // Frames are drawn only after a window is set; the three awaited below show that the stream is
    // live.
    ASSERT_EQ(TQ_NET_ClientSetWnd(preview, &window), 1);
    ASSERT_TRUE(counter.WaitFrames(3));
    EXPECT_TRUE(log.WaitFor(TQ_NET_EVENT_PREVIEW_STARTED));

    ASSERT_EQ(TQ_NET_ClientStop(preview), 1);
    // Set only after ClientStop has returned, so any draw counted from here on happened after the
    // stop.
    counter.stopped = true;
    // A second stop and a window for a stopped preview both return 0: the handle is gone.
    EXPECT_EQ(TQ_NET_ClientStop(preview), 0);
    EXPECT_EQ(TQ_NET_ClientSetWnd(preview, &window), 0);
    // The login is untouched by the preview's end.
    TQ_NET_NetParam net{};
    // This call also gives the library a moment in which a late draw would be counted.
    EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 1);
    EXPECT_EQ(counter.drawsAfterStop.load(), 0);
    EXPECT_EQ(counter.badFrames, 0);
    // The stop was asked for, so no PREVIEW_LOST may be reported for it.
    for (const auto& e : log.Events()) EXPECT_NE(e.code, static_cast<uint32_t>(TQ_NET_EVENT_PREVIEW_LOST));
}

TEST_F(TQDevLinkTest, PreviewWithWrongCredentialsIsRefused) {
    devsim::Device& d = StartDevice(Config());
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(d, &log);
    // The login itself succeeded; only the preview's own password is wrong.
    auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", d.Port(), "admin", "nope", nullptr, nullptr);
    EXPECT_EQ(TQ_NET_ClientStart(h, &client, 0), 0u);
    // A null client record is refused like a bad one.
    EXPECT_EQ(TQ_NET_ClientStart(h, nullptr, 0), 0u);
}

TEST_F(TQDevLinkTest, PtzAnswersFollowTheDevicesCalibrationBehaviour) {
    struct {
        const char* calibration;
        // Each number is what TQ_NET_PTZCtrl returns for the next repeat of the calibration
        // command; the device's calibration setting decides the pattern.
        std::vector<int> expected;  // results of successive calibration commands
    } cases[] = {
        {"accept", {1, 1, 1}},
        {"refuse", {0, 0, 0}},
        {"refuse_first", {0, 1, 1}},
        {"never", {1, 0, 0, 0}},
        {"after:2", {1, 0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calibration);
        devsim::Device& d = StartDevice(Config("IPC", {{"calibration", c.calibration}}));
        EventLog& log = NewLog();
        TQ_HANDLE h = LoggedIn(d, &log);
        auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", d.Port(), "admin", "secret", nullptr, nullptr);
        TQ_HANDLE preview = TQ_NET_ClientStart(h, &client, 0);
        ASSERT_NE(preview, 0u);
        // The same command is sent every time, so the results differ only through the device's
        // calibration setting.
        TQ_NET_PtzCommand cmd{0, {0x21, 0x00}};
        std::vector<int> results;
        for (size_t i = 0; i < c.expected.size(); ++i) results.push_back(TQ_NET_PTZCtrl(preview, &cmd));
        EXPECT_EQ(results, c.expected);
        // Other PTZ commands are not calibration and always go through.
        TQ_NET_PtzCommand other{0, {0x02, 0x00}};
        // Sent after all the scripted calibration commands, whatever state they left behind.
        EXPECT_EQ(TQ_NET_PTZCtrl(preview, &other), 1);
        // The command travels on the preview, never on the login.
        EXPECT_EQ(TQ_NET_PTZCtrl(h, &cmd), 0);
        EXPECT_EQ(TQ_NET_ClientStop(preview), 1);
        // After the preview is stopped, its handle takes no PTZ commands.
        EXPECT_EQ(TQ_NET_PTZCtrl(preview, &cmd), 0);
    }
}

// ---- Ending work that is still open ---------------------------------------------

TEST_F(TQDevLinkTest, LogoutOfAPendingLoginStopsItWithoutAnEvent) {
    // Logging out while the login still waits for a reply stops the library thread and reports no
    // event at all.
    devsim::EventRecorder& deviceEvents = m_deviceEvents;
    // The silent device never answers and writes its own event line once the login request has
    // arrived, which tells the test when the library is inside its wait.
    devsim::Device& d = StartDevice(Config("IPC", {{"silent", "1"}}), deviceEvents.Sink());
    // A 30 s reply wait makes sure the login is still pending when Logout runs, well inside the
    // test's 10 s waits.
    ASSERT_EQ(TQ_NET_SetWaitTime(1, 1, 30), 1);
    EventLog& log = NewLog();
    auto info = LoginFor(d, &log);
    TQ_HANDLE h = TQ_NET_Login(&info);
    ASSERT_NE(h, 0u);
    // Once the device has the login request in hand, the library thread is
    // inside its 30 s reply wait.
    ASSERT_TRUE(deviceEvents.WaitFor("LOGIN (not answered)"));
    EXPECT_EQ(TQ_NET_Logout(h), 1);  // returns once the thread is gone
    // Logout has returned, so no event can still arrive after this check.
    EXPECT_TRUE(log.Events().empty());
}

// Cleanup ends a working login, its live preview and a pending login at once, without draws or
// events, and a later login still works.
TEST_F(TQDevLinkTest, CleanupEndsLoginsPreviewsAndPendingLogins) {
    devsim::Device& good = StartDevice(Config());
    devsim::EventRecorder& deviceEvents = m_deviceEvents;
    devsim::Device& silent = StartDevice(Config("IPC", {{"silent", "1"}}), deviceEvents.Sink());
    ASSERT_EQ(TQ_NET_SetWaitTime(1, 1, 30), 1);
    EventLog& log = NewLog();
    TQ_HANDLE h = LoggedIn(good, &log);
    auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", good.Port(), "admin", "secret", nullptr, nullptr);
    TQ_HANDLE preview = TQ_NET_ClientStart(h, &client, 0);
    ASSERT_NE(preview, 0u);
    FrameCounter counter;
    TQ_NET_Window window{&FrameCounter::Draw, &counter};
    ASSERT_EQ(TQ_NET_ClientSetWnd(preview, &window), 1);
    // One drawn frame proves the preview is live before Cleanup ends it.
    ASSERT_TRUE(counter.WaitFrames(1));

    EventLog& pendingLog = NewLog();
    auto info = LoginFor(silent, &pendingLog);
    TQ_HANDLE pending = TQ_NET_Login(&info);
    // As in the test above, this marks the pending login as inside its 30 s reply wait.
    ASSERT_TRUE(deviceEvents.WaitFor("LOGIN (not answered)"));

    // Events so far include LOGIN_OK and possibly PREVIEW_STARTED; Cleanup must add none.
    size_t eventsBefore = log.Events().size();
    ASSERT_EQ(TQ_NET_Cleanup(), 1);
    counter.stopped = true;
    EXPECT_EQ(counter.drawsAfterStop.load(), 0);
    EXPECT_TRUE(pendingLog.Events().empty());
    EXPECT_EQ(log.Events().size(), eventsBefore) << "no preview-lost event for a deliberate end";
    TQ_NET_NetParam net{};
    // Every handle made before Cleanup is dead after it: calls, logouts and stops all return 0.
    EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 0);
    EXPECT_EQ(TQ_NET_Logout(h), 0);
    EXPECT_EQ(TQ_NET_Logout(pending), 0);
    EXPECT_EQ(TQ_NET_ClientStop(preview), 0);
    // The library is usable again afterwards.
    EventLog& again = NewLog();
    // TearDown calls Cleanup again after this login.
    EXPECT_NE(LoggedIn(good, &again), 0u);
}

// The program's callback only posts a message, but a callback that logs its
// own login out must not deadlock the library.
TEST_F(TQDevLinkTest, CallbackMayLogItsOwnLoginOut) {
    // The callback calls Logout on its own handle from the library thread that delivers the event;
    // that call must return 1 instead of waiting on itself.
    devsim::Device& d = StartDevice(Config());
    struct Context {
        EventLog log;
        // Starts at -1 so a callback that never ran cannot pass as a logout that failed.
        std::atomic<int> logoutResult{-1};
    } context;
    auto callback = [](uint32_t handle, uint32_t code, void* data, void* user) {
        auto* c = static_cast<Context*>(user);
        c->logoutResult = TQ_NET_Logout(handle);
        // Recorded after the logout result is stored, so once WaitForCount sees the event,
        // logoutResult is already set.
        EventLog::Callback(handle, code, data, &c->log);
    };
    auto info = MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", d.Port(), "admin", "secret", &context, callback);
    TQ_HANDLE h = TQ_NET_Login(&info);
    ASSERT_TRUE(context.log.WaitForCount(1));
    EXPECT_EQ(context.logoutResult.load(), 1);
    TQ_NET_NetParam net{};
    // The login is gone after the callback's logout, so calls on it return 0.
    EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 0);
}

// ---- Devices that misbehave ------------------------------------------------------

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Builds a frame header through EncodeHeader and then overwrites byte 4, the version byte, so a
// test can send a version other than kVersion.
std::vector<uint8_t> Header(tqwire::Kind kind, uint16_t command, uint32_t length, uint8_t version = tqwire::kVersion) {
    auto h = tqwire::EncodeHeader(kind, command, 0, length);
    h[4] = version;
    return h;
}

// The send script gets the fake device, the socket and the request's command; returning false
// makes the fake device hang up after it.
struct BadAnswer {
    const char* name;
    std::function<bool(const FakeDevice&, int fd, uint16_t command)> send;
};

// Answers that a well-formed device never gives, each sent in place of the reply to whatever
// request arrives. Both tests below run every one, first against the login and then against a
// later call.
std::vector<BadAnswer> BadAnswers() {
    using tqwire::Kind;
    return {
        {"garbage", [](const FakeDevice&, int fd, uint16_t) { return FakeDevice::Send(fd, Bytes("HTTP/1.1 400 Bad Request\r\n\r\n")); }},
        {"huge length", [](const FakeDevice&, int fd, uint16_t c) { return FakeDevice::Send(fd, Header(Kind::kReply, c, 0xFFFFFFF0u)); }},
        {"length past the limit", [](const FakeDevice&, int fd, uint16_t c) { return FakeDevice::Send(fd, Header(Kind::kReply, c, tqwire::kMaxPayload + 1)); }},
        {"other version", [](const FakeDevice&, int fd, uint16_t c) { return FakeDevice::Send(fd, Header(Kind::kReply, c, 0, 9)); }},
        {"half a header, then close", [](const FakeDevice&, int fd, uint16_t c) {
             // The header has the right command but is cut to 7 bytes before the connection is
             // closed.
             auto h = Header(Kind::kReply, c, 0);
             h.resize(7);
             FakeDevice::Send(fd, h);
             return false;
         }},
        {"promised payload never comes", [](const FakeDevice& dev, int fd, uint16_t c) {
             // The header promises 100 bytes of payload; none follow, and the device stays silent
             // until the test ends.
             FakeDevice::Send(fd, Header(Kind::kReply, c, 100));
             return dev.Silence();
         }},
        {"answer to another command", [](const FakeDevice&, int fd, uint16_t) { return FakeDevice::Reply(fd, tqwire::kGetDeviceInfo, 0); }},
        {"a request instead of an answer", [](const FakeDevice&, int fd, uint16_t c) { return FakeDevice::Send(fd, Header(Kind::kRequest, c, 0)); }},
        {"silence", [](const FakeDevice& dev, int, uint16_t) { return dev.Silence(); }},
        {"close", [](const FakeDevice&, int, uint16_t) { return false; }},
    };
}

// Each bad answer is given to the login request itself and must end as one LOGIN_FAILED event,
// with the handle still needing its Logout.
TEST_F(TQDevLinkTest, BrokenLoginAnswersFailTheLogin) {
    for (const auto& bad : BadAnswers()) {
        SCOPED_TRACE(bad.name);
        FakeDevice* self = nullptr;
        // The script needs the FakeDevice for Silence, but it can only be built once the device
        // exists, so it reaches it through self; that pointer is set before Login is called, and
        // so before any request can arrive.
        FakeDevice fake([&](const tqwire::Frame& request, int fd) { return bad.send(*self, fd, request.command); });
        self = &fake;
        EventLog& log = NewLog();
        auto info = MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", fake.Port(), "admin", "x", &log, &EventLog::Callback);
        TQ_HANDLE h = TQ_NET_Login(&info);
        ASSERT_TRUE(log.WaitForCount(1));
        EXPECT_EQ(log.Events()[0].code, static_cast<uint32_t>(TQ_NET_EVENT_LOGIN_FAILED));
        EXPECT_EQ(TQ_NET_Logout(h), 1);
    }
}

// The login is answered properly and only later requests get the bad answer; the call must fail,
// leave the record alone and drop the connection.
TEST_F(TQDevLinkTest, BrokenAnswersFailTheCallAndDropTheConnection) {
    for (const auto& bad : BadAnswers()) {
        SCOPED_TRACE(bad.name);
        FakeDevice* self = nullptr;
        FakeDevice fake([&](const tqwire::Frame& request, int fd) {
            // Any login request gets an OK reply so that the test reaches the calls it really
            // checks.
            if (request.command == tqwire::kLogin) return FakeDevice::Reply(fd, tqwire::kLogin, tqwire::kOk);
            return bad.send(*self, fd, request.command);
        });
        self = &fake;
        EventLog& log = NewLog();
        auto info = MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", fake.Port(), "admin", "x", &log, &EventLog::Callback);
        TQ_HANDLE h = TQ_NET_Login(&info);
        ASSERT_TRUE(log.WaitFor(TQ_NET_EVENT_LOGIN_OK));
        TQ_NET_NetParam net;
        std::memset(&net, 0xAB, sizeof net);
        EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 0);
        // Byte 99 lies well inside the record; 0xAB there means the bad answer wrote nothing into
        // it.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&net)[99], 0xAB);
        // Out of step: the library must not read a late answer as the next one.
        EXPECT_EQ(TQ_NET_GetNetParam(h, 0, &net), 0);
        EXPECT_EQ(TQ_NET_Logout(h), 1);
    }
}

// The device answers each request with OK and a payload of 60 bytes of 'x'; GetP2P must not take
// that payload as its record.
TEST_F(TQDevLinkTest, WrongSizedRecordIsRejected) {
    FakeDevice fake([&](const tqwire::Frame& request, int fd) {
        if (request.command == tqwire::kLogin) return FakeDevice::Reply(fd, tqwire::kLogin, tqwire::kOk);
        return FakeDevice::Reply(fd, request.command, tqwire::kOk, std::vector<uint8_t>(60, 'x'));
    });
    EventLog& log = NewLog();
    auto info = MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", fake.Port(), "admin", "x", &log, &EventLog::Callback);
    TQ_HANDLE h = TQ_NET_Login(&info);
    ASSERT_TRUE(log.WaitFor(TQ_NET_EVENT_LOGIN_OK));
    TQ_NET_P2PInfo p2p{};
    EXPECT_EQ(TQ_NET_GetP2P(h, &p2p), 0);
    // The record was zeroed beforehand and stays that way, so nothing from the wrong-sized payload
    // was copied.
    EXPECT_EQ(p2p.szSerial[0], '\0');
}

// Each case sends one bad frame straight after OK-ing the stream start. The library must report
// PREVIEW_LOST without drawing, refuse PTZ on the lost preview, and still want ClientStop and
// Logout.
TEST_F(TQDevLinkTest, MalformedPreviewFramesEndTheStreamWithoutADraw) {
    struct {
        const char* name;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"zero width", [] {
             // A frame header of kFrameHeader zero bytes: bytes 2 and 3 get height 240, bytes 4 to
             // 7 stride 1280, and the width at bytes 0 and 1 stays zero.
             std::vector<uint8_t> p(tqwire::kFrameHeader, 0);
             tqwire::PutU16(&p[2], 240);
             tqwire::PutU32(&p[4], 1280);
             auto h = Header(tqwire::Kind::kPush, tqwire::kFrame, static_cast<uint32_t>(p.size()));
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }()},
        {"pixels shorter than the size says", [] {
             // Width 320, height 240 and stride 1280 describe 240 rows of 1280 bytes, 307200 in
             // all, but only 100 pixel bytes follow the header.
             std::vector<uint8_t> p(tqwire::kFrameHeader + 100, 0);
             tqwire::PutU16(&p[0], 320);
             tqwire::PutU16(&p[2], 240);
             tqwire::PutU32(&p[4], 1280);
             auto h = Header(tqwire::Kind::kPush, tqwire::kFrame, static_cast<uint32_t>(p.size()));
             h.insert(h.end(), p.begin(), p.end());
             return h;
         }()},
        {"huge length", Header(tqwire::Kind::kPush, tqwire::kFrame, 0x7FFFFFFFu)},
        {"garbage", Bytes("\xff\xfe garbage garbage garbage")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice fake([&](const tqwire::Frame& request, int fd) {
            // Returning true keeps the connection open after the bad frame, so the stream ends
            // through the library's check and not because the device hung up.
            if (request.command == tqwire::kStreamStart) {
                FakeDevice::Reply(fd, request.command, tqwire::kOk);
                FakeDevice::Send(fd, c.frame);
                return true;
            }
            return FakeDevice::Reply(fd, request.command, tqwire::kOk);
        });
        EventLog& log = NewLog();
        auto info = MakeRecord<TQ_NET_LoginInfo>("127.0.0.1", fake.Port(), "admin", "x", &log, &EventLog::Callback);
        TQ_HANDLE h = TQ_NET_Login(&info);
        ASSERT_TRUE(log.WaitFor(TQ_NET_EVENT_LOGIN_OK));
        auto client = MakeRecord<TQ_NET_ClientInfo>("127.0.0.1", fake.Port(), "admin", "x", nullptr, nullptr);
        TQ_HANDLE preview = TQ_NET_ClientStart(h, &client, 0);
        ASSERT_NE(preview, 0u);
        FrameCounter counter;
        TQ_NET_Window window{&FrameCounter::Draw, &counter};
        // The result is not checked, since the stream may already be lost when the window is set.
        TQ_NET_ClientSetWnd(preview, &window);
        EXPECT_TRUE(log.WaitFor(TQ_NET_EVENT_PREVIEW_LOST));
        EXPECT_EQ(counter.frames, 0);
        TQ_NET_PtzCommand cmd{0, {0x21, 0x00}};
        EXPECT_EQ(TQ_NET_PTZCtrl(preview, &cmd), 0) << "a lost stream takes no commands";
        // A lost preview still holds its handle: ClientStop frees it and returns 1.
        EXPECT_EQ(TQ_NET_ClientStop(preview), 1);
        EXPECT_EQ(TQ_NET_Logout(h), 1);
    }
}

}  // namespace
