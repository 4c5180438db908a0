// The provisioning engine without a window: jobs against emulated devices on
// loopback (a recorder over HTTP, cameras over our TQDevLink), started and
// stopped here. Outcomes and news arrive on the engine's threads; every test
// waits for them on a condition with a deadline, never on a sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/devsim/testing/EventRecorder.h>
#include <korvo/core/MacSource.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/provision/OutcomeText.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/devsim/testing/RefusingPort.h>

namespace korvo::provision {
namespace {

using namespace std::chrono_literals;

// Bit flags combined with '|'. MakeJob maps them to setMac, setSn and lensCalibration, and kNone
// ticks nothing.
enum Box : unsigned { kNone = 0, kMac = 1, kSn = 2, kLens = 4 };
// The model code given to the emulated camera in the calibration tests, as against 0x12 for a
// model that is not mechanical. ReadDevice reports it as the text "0xB6".
constexpr uint8_t kMechanicalModel = 0xB6;

// Keeps what the engine tells, for the test's thread to wait on.
class Recorder : public EngineListener {
public:
    // Every callback appends under the lock and notifies all waiters, so any wait re-checks its
    // own predicate.
    void OnOutcome(const Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    void OnSdkEvent(uint32_t handle, uint32_t event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(handle, event);
        m_changed.notify_all();
    }
    void OnCalibration(CalibrationNews news) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_news.push_back(news);
        m_changed.notify_all();
    }
    // A frame counts only when it has pixels and a width above zero.
    void OnPreviewFrame(const sdk::PreviewFrame& frame) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame.pixels != nullptr && frame.width > 0) ++m_frames;
        m_changed.notify_all();
    }

    // The next outcome not yet taken; false when none came in time.
    bool NextOutcome(Outcome* outcome, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_taken hands each outcome out once, in arrival order. The predicate guards against
        // spurious wake-ups and against outcomes that came in before the wait began.
        if (!m_changed.wait_for(lock, timeout, [&] { return m_outcomes.size() > m_taken; })) return false;
        *outcome = m_outcomes[m_taken++];
        return true;
    }
    // True as soon as the news has been told at any time, even before this call.
    bool WaitForNews(CalibrationNews news, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return std::find(m_news.begin(), m_news.end(), news) != m_news.end(); });
    }
    // Matches the event code on any handle.
    bool WaitForSdkEvent(uint32_t event, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return std::any_of(m_events.begin(), m_events.end(), [&](const auto& e) { return e.second == event; });
        });
    }
    bool WaitForFrame(std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_frames > 0; });
    }
    // Returns a copy taken under the lock, so the caller can read it while the engine keeps
    // telling.
    std::vector<CalibrationNews> News() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_news;
    }
    size_t OutcomeCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    // The number of outcomes already returned by NextOutcome. Always at most m_outcomes.size().
    size_t m_taken = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_events;
    std::vector<CalibrationNews> m_news;
    int m_frames = 0;
};

// For state that changes without telling anyone (a handle, a worker's end
// right after its last news): yields until `done` or the deadline.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = 15s) {
    // A busy loop that yields. done is checked before the deadline, so a condition that becomes
    // true at the last moment still counts.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "korvo-engine-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "Account.ini").string();
        // Points the settings file at the temporary directory, so FileText reads what the engine
        // stored there.
        SetSettingsPathOverride(m_path);
        sdk::StartLibrary();
    }
    void TearDown() override {
        // The engine is destroyed before the device stops, and before the settings override is
        // cleared.
        m_engine.reset();
        if (m_device) m_device->Stop();
        SetSettingsPathOverride({});
        // remove_all reports errors into `ignored` instead of throwing.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Stops any earlier device first. "NVR" builds the HTTP recorder, and any other type builds an
    // SDK device. The ASSERT on Start returns only from this helper, not from the test.
    void StartDevice(const char* type, std::map<std::string, std::string> behaviour = {}, uint8_t model = 0) {
        if (m_device) m_device->Stop();
        devsim::DeviceConfig config;
        config.name = "device-under-test";
        config.type = type;
        config.user = "admin";
        config.password = "secret";
        config.mac = "00:00:00:00:00:00";
        config.modelCode = model;
        config.behaviour = std::move(behaviour);
        m_device = std::string(type) == "NVR" ? devsim::MakeNvrDevice(config, m_events.Sink())
                                              : devsim::MakeSdkDevice(config, m_events.Sink());
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }
    // A fresh engine with a fresh recorder.
    void NewEngine(MacSource* macs = nullptr) {
        // The old engine is destroyed before its recorder is replaced, because it was built
        // against that recorder.
        m_engine.reset();
        m_recorder = std::make_unique<Recorder>();
        m_engine = std::make_unique<ProvisionEngine>(macs ? *macs : m_macs, *m_recorder);
    }

    // The form of the window: 5 addresses left from 00:11:22:33:44:AA.
    Job MakeJob(std::optional<DeviceType> type, unsigned boxes, const char* password = "secret") const {
        // The first range value is 00:11:22:33:44:AA, the first address handed out. The count
        // starts at "5".
        Job job;
        job.deviceType = type;
        job.deviceIp = 0x7F000001u;
        // With no device running, the port defaults to "1".
        job.port = m_device ? u16(std::to_string(m_device->Port())) : u"1";
        job.user = u"admin";
        job.password = u16(password);
        job.sn = u"SN-0001";
        job.setMac = boxes & kMac;
        job.setSn = boxes & kSn;
        job.lensCalibration = boxes & kLens;
        job.range = {{0, 17, 34, 51, 68, 170}, {0, 17, 34, 51, 69, 0}, "5"};
        // The second value is the 3 s receive wait that the silent-device cases count on.
        job.httpTimeouts = {1000, 3000};
        // A short pacing keeps the calibration cases quick. A limit of 5 is why "never accepted"
        // sends five commands.
        job.calibrationPacing.period = 10ms;
        job.calibrationPacing.limit = 5;
        return job;
    }
    // Widens each char on its own, so it only suits ASCII text.
    static std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    // Fails the test when Start refuses the job, or when no outcome comes within 15 s. The failure
    // message carries the device's request log.
    Outcome Run(const Job& job) {
        Outcome outcome;
        EXPECT_TRUE(m_engine->Start(job));
        EXPECT_TRUE(m_recorder->NextOutcome(&outcome)) << Joined();
        return outcome;
    }
    // Counts the log entries that contain `part` anywhere.
    int Count(const std::string& part) const {
        const auto log = m_device->RequestLog();
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; }));
    }
    std::string Joined() const {
        std::string all;
        if (m_device) {
            // Each entry is cut to 80 characters, to keep failure messages short.
            for (const auto& e : m_device->RequestLog()) all += e.substr(0, 80) + " | ";
        }
        return all;
    }
    // Returns "<missing>" when the key is absent from the MAC section.
    std::string FileText(const char* key) const { return ReadProfileText(m_path, "MAC", key, "<missing>"); }

    std::filesystem::path m_dir;
    std::string m_path;
    devsim::EventRecorder m_events;
    std::unique_ptr<devsim::Device> m_device;
    IniMacSource m_macs;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<ProvisionEngine> m_engine;
};

// The request counts follow the web job's steps. A MAC job makes four requests: the status page,
// the MAC command, the port command and the read-back. Adding the SN makes five. An SN-only job
// makes two: the command and the read-back. A refused SN makes one, because no read-back follows.
// A stored MAC6 of "171" means the next address after 0xAA was kept.
TEST_F(EngineTest, WebPathOutcomes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> behaviour;
        unsigned boxes;
        const char* password;
        JobEnd end;
        Step mac, port, sn;
        int requests;  // the device saw
        const char* storedOctet6;
    };
    const Case cases[] = {
        // A write that was answered yes is read back: one more status page.
        {"mac", {}, kMac, "secret", JobEnd::kRan, Step::kSucceeded, Step::kSucceeded, Step::kNotRun, 4, "171"},
        {"mac and sn", {}, kMac | kSn, "secret", JobEnd::kRan, Step::kSucceeded, Step::kSucceeded, Step::kSucceeded,
         5, "171"},
        {"sn only", {}, kSn, "secret", JobEnd::kRan, Step::kNotRun, Step::kNotRun, Step::kSucceeded, 2, "<missing>"},
        {"mac refused, sn taken", {{"refuse_mac", "1"}}, kMac | kSn, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, Step::kSucceeded, 5, "<missing>"},
        {"sn refused", {{"refuse_sn", "1"}}, kSn, "secret", JobEnd::kRan, Step::kNotRun, Step::kNotRun, Step::kFailed,
         1, "<missing>"},
        {"wrong password", {}, kMac | kSn, "wrong", JobEnd::kStatusUnauthorized, Step::kNotRun, Step::kNotRun,
         Step::kNotRun, 1, "<missing>"},
        {"silent device", {{"silent", "1"}}, kMac, "secret", JobEnd::kStatusUnread, Step::kNotRun, Step::kNotRun,
         Step::kNotRun, 1, "<missing>"},
        {"nothing ticked", {}, kLens, "secret", JobEnd::kNothingToDo, Step::kNotRun, Step::kNotRun, Step::kNotRun, 0,
         "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored range, so a "<missing>" stored value stays meaningful.
        std::filesystem::remove(m_path);
        StartDevice("NVR", c.behaviour);
        NewEngine();
        const Outcome outcome = Run(MakeJob(DeviceType::kNvr, c.boxes, c.password));
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.mac, c.mac);
        EXPECT_EQ(outcome.port, c.port);
        EXPECT_EQ(outcome.sn, c.sn);
        EXPECT_EQ(static_cast<int>(m_device->RequestLog().size()), c.requests) << Joined();
        EXPECT_EQ(FileText("MAC6"), c.storedOctet6);
        if (c.mac == Step::kSucceeded) {
            EXPECT_EQ(m_device->State().mac, "00:11:22:33:44:AA");
            EXPECT_EQ(outcome.macSent, (MacAddress{0, 17, 34, 51, 68, 170}));
            EXPECT_TRUE(outcome.kept.stored);
            EXPECT_EQ(outcome.kept.nextBegin, (MacAddress{0, 17, 34, 51, 68, 171}));
            EXPECT_EQ(outcome.kept.count, "5");  // the web path leaves the count alone
        }
        EXPECT_FALSE(m_engine->IsBusy());
    }
}

// Starting and then stopping a device yields a port with nothing listening. The job ends unread
// and stores nothing.
TEST_F(EngineTest, UnreachablePortEndsTheWebJobUnread) {
    StartDevice("NVR");
    const uint16_t port = m_device->Port();
    m_device->Stop();
    NewEngine();
    Job job = MakeJob(DeviceType::kNvr, kMac | kSn);
    job.port = u16(std::to_string(port));
    const Outcome outcome = Run(job);
    EXPECT_EQ(outcome.end, JobEnd::kStatusUnread);
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

// The SDK path lowers the MAC's case on the device and takes one from the count: "5" becomes "4".
// A refused write stores nothing.
TEST_F(EngineTest, SdkPathOutcomes) {
    struct Case {
        const char* name;
        DeviceType type;
        std::map<std::string, std::string> behaviour;
        unsigned boxes;
        const char* password;
        JobEnd end;
        Step mac, sn;
        std::string deviceMac, deviceSn;
        const char* macCount;  // MACNUM in the file
    };
    const Case cases[] = {
        {"mac", DeviceType::kIpc, {}, kMac, "secret", JobEnd::kRan, Step::kSucceeded, Step::kNotRun, "00:11:22:33:44:aa",
         "", "4"},
        {"both on a DVR", DeviceType::kDvr, {}, kMac | kSn, "secret", JobEnd::kRan, Step::kSucceeded, Step::kSucceeded,
         "00:11:22:33:44:aa", "SN-0001", "4"},
        {"mac refused", DeviceType::kIpc, {{"refuse_mac", "1"}}, kMac | kSn, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, "00:00:00:00:00:00", "SN-0001", "<missing>"},
        {"sn refused", DeviceType::kIpc, {{"refuse_sn", "1"}}, kSn, "secret", JobEnd::kRan, Step::kNotRun, Step::kFailed,
         "00:00:00:00:00:00", "", "<missing>"},
        {"login refused", DeviceType::kIpc, {{"refuse_login", "1"}}, kMac, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, "00:00:00:00:00:00", "", "<missing>"},
        {"wrong password", DeviceType::kDvr, {}, kMac, "wrong", JobEnd::kLoginFailed, Step::kNotRun, Step::kNotRun,
         "00:00:00:00:00:00", "", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        StartDevice(c.type == DeviceType::kDvr ? "DVR" : "IPC", c.behaviour);
        NewEngine();
        const Outcome outcome = Run(MakeJob(c.type, c.boxes, c.password));
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.mac, c.mac);
        EXPECT_EQ(outcome.sn, c.sn);
        EXPECT_EQ(m_device->State().mac, c.deviceMac);
        EXPECT_EQ(m_device->State().sn, c.deviceSn);
        EXPECT_EQ(FileText("MACNUM"), c.macCount);
        if (c.mac == Step::kSucceeded) {
            EXPECT_EQ(outcome.kept.count, "4");
            EXPECT_EQ(outcome.kept.nextBegin, (MacAddress{0, 17, 34, 51, 68, 171}));
        }
        // Every outcome of a write or a refused login ends the login.
        EXPECT_EQ(m_engine->LoginHandle(), 0u);
        EXPECT_FALSE(m_engine->LoginActive());
        // A refused login reads nothing. Otherwise the LOGOUT is polled for, since the device logs
        // it on a connection of its own.
        if (c.end == JobEnd::kLoginFailed) {
            EXPECT_EQ(Count("GET_"), 0);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return Count("LOGOUT") == 1; })) << Joined();
        }
    }
}

// With no box ticked, the job reads the records once and writes nothing. Its login stays open
// until the next job starts.
TEST_F(EngineTest, NoBoxTickedKeepsTheLoginUntilTheNextJobEndsIt) {
    StartDevice("IPC");
    NewEngine();
    Outcome outcome = Run(MakeJob(DeviceType::kIpc, kNone));
    EXPECT_EQ(outcome.end, JobEnd::kRan);
    EXPECT_EQ(outcome.Shown(), Step::kNotRun);
    const sdk::Handle first = m_engine->LoginHandle();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(m_engine->LoginActive());
    EXPECT_EQ(Count("GET_P2P"), 1);
    EXPECT_EQ(Count("SET_"), 0);
    EXPECT_EQ(Count("LOGOUT"), 0);

    outcome = Run(MakeJob(DeviceType::kIpc, kSn));
    EXPECT_EQ(outcome.sn, Step::kSucceeded);
    // The first login was ended before the second began: its handle is gone.
    // (The device serves each login on a connection of its own, so the order
    // in which it logs them is not the order of the calls.)
    EXPECT_FALSE(sdk::EndLogin(first));
    EXPECT_TRUE(WaitUntil([&] { return Count("LOGOUT") == 2; })) << Joined();
    EXPECT_EQ(m_engine->LoginHandle(), 0u);
}

// These cases show the limits: an IPC takes 63 characters but not 64, and an NVR takes 100 but not
// 2100. A refusal sends nothing at all, not even the MAC that was also ticked, so the fit is
// checked before any device request.
TEST_F(EngineTest, SnThatDoesNotFitItsWayIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* type;
        DeviceType deviceType;
        size_t length;
        JobEnd end;
    };
    const Case cases[] = {
        {"IPC", DeviceType::kIpc, 63, JobEnd::kRan},  // the field holds 63 bytes and its terminator
        {"IPC", DeviceType::kIpc, 64, JobEnd::kSnTooLong},
        {"NVR", DeviceType::kNvr, 100, JobEnd::kRan},
        {"NVR", DeviceType::kNvr, 2100, JobEnd::kSnTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.length));
        StartDevice(c.type);
        NewEngine();
        Job job = MakeJob(c.deviceType, kMac | kSn);
        job.sn = std::u16string(c.length, u'7');
        const Outcome outcome = Run(job);
        EXPECT_EQ(outcome.end, c.end);
        if (c.end == JobEnd::kSnTooLong) {
            EXPECT_EQ(outcome.snLength, c.length);
            EXPECT_LT(outcome.snLimit, c.length);
            EXPECT_TRUE(m_device->RequestLog().empty()) << Joined();
            EXPECT_EQ(m_device->State().mac, "00:00:00:00:00:00");
        } else {
            EXPECT_EQ(outcome.sn, Step::kSucceeded);
            EXPECT_EQ(m_device->State().sn, std::string(c.length, '7'));
        }
    }
}

// An SN register that has every SN on another device, and an operator who
// says no to it: what the engine asked, and about which device.
class SnOnAnotherDevice : public SnRegister, public OperatorPrompts {
public:
    std::optional<EarlierSn> FindOnOtherDevice(const std::string& sn, const DeviceIdentity& device) override {
        found = sn;
        seen = device;
        return EarlierSn{true, "10.0.0.9:80", "", "2026-12-01T08:00:00.000Z", "other"};
    }
    uint64_t Claim(const std::string&, const DeviceIdentity&, const std::string&) override {
        ADD_FAILURE() << "claimed an SN the operator declined";
        return 0;
    }
    void Decline(const std::string& sn, const DeviceIdentity&, const std::string&) override { declined = sn; }
    void Settle(uint64_t, const SnSettlement&) override { ADD_FAILURE() << "settled an SN never claimed"; }
    bool ConfirmSnOnOtherDevice(const SnQuestion& question) override {
        asked = question.sn;
        return false;
    }
    bool ReplaceHeldMac(const ReworkQuestion&) override { return false; }

    std::string found, declined, asked;
    DeviceIdentity seen;
};

// In the cases, "GET" counts every request an NVR logs, so an SN-only NVR job must make no request
// at all.
TEST_F(EngineTest, AnSnOnAnotherDeviceThatTheOperatorDeclinesStopsTheJobBeforeAnythingIsWritten) {
    // The register knows the device by the MAC it reported where the path
    // reads one before its first write; an SN-only job on the web path reads
    // nothing, so the device is known by its address and port alone.
    struct Case {
        const char* type;
        DeviceType deviceType;
        unsigned boxes;
        const char* reportedMac;
        const char* write;  // what a write looks like in the device's log
    } cases[] = {
        {"IPC", DeviceType::kIpc, kMac | kSn, "00:00:00:00:00:00", "Set"},
        {"IPC", DeviceType::kIpc, kSn, "00:00:00:00:00:00", "Set"},
        {"NVR", DeviceType::kNvr, kMac | kSn, "00:00:00:00:00:00", "vb.htm"},
        {"NVR", DeviceType::kNvr, kSn, "", "GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.boxes & kMac ? " MAC+SN" : " SN"));
        StartDevice(c.type);
        SnOnAnotherDevice sns;
        m_engine.reset();
        m_recorder = std::make_unique<Recorder>();
        // The same object serves as the SN register and, through job.prompts, as the operator.
        m_engine = std::make_unique<ProvisionEngine>(EngineStores{m_macs, &sns}, *m_recorder);
        Job job = MakeJob(c.deviceType, c.boxes);
        job.prompts = &sns;
        const Outcome outcome = Run(job);
        EXPECT_EQ(outcome.end, JobEnd::kSnDeclined);
        EXPECT_EQ(sns.asked, "SN-0001");
        EXPECT_EQ(sns.declined, "SN-0001");
        EXPECT_EQ(sns.seen.address, 0x7F000001u);
        EXPECT_EQ(sns.seen.port, std::to_string(m_device->Port()));
        EXPECT_EQ(sns.seen.reportedMac, c.reportedMac);
        EXPECT_EQ(Count(c.write), 0) << Joined();
        EXPECT_EQ(m_device->State().mac, "00:00:00:00:00:00");
        EXPECT_EQ(FileText("MAC6"), "<missing>");
    }
}

// A MAC source that hands nothing out: the engine must send no MAC then.
class UnavailableMacs : public MacSource {
public:
    // Every take comes back unavailable with an error text. Keep and GiveBack fail the test,
    // because no address was ever handed out.
    MacTake Take(const MacRange& range, const DeviceIdentity&) override {
        MacTake take;
        take.range = range;
        take.status = TakeStatus::kUnavailable;
        take.error = "store locked by another station";
        return take;
    }
    KeepResult Keep(const MacTake&, const KeepRequest&) override {
        ADD_FAILURE() << "kept a MAC that was never taken";
        return {};
    }
    void GiveBack(const MacTake&, const std::string&, bool) override { ADD_FAILURE() << "gave back a MAC never taken"; }
};

TEST_F(EngineTest, MacThatCannotBeTakenIsNotSent) {
    UnavailableMacs macs;
    for (const char* type : {"NVR", "IPC"}) {
        SCOPED_TRACE(type);
        StartDevice(type);
        NewEngine(&macs);
        const Outcome outcome = Run(MakeJob(std::string(type) == "NVR" ? DeviceType::kNvr : DeviceType::kIpc, kMac | kSn));
        EXPECT_EQ(outcome.end, JobEnd::kMacUnavailable);
        // The source's error text reaches the outcome unchanged.
        EXPECT_EQ(outcome.error, "store locked by another station");
        EXPECT_EQ(Count("mac="), 0) << Joined();
        EXPECT_EQ(Count("SET_"), 0) << Joined();
        m_engine.reset();
    }
}

// A MAC source for jobs at once: hands out the lowest address not taken,
// under a lock, and keeps what was kept.
class SharedMacs : public MacSource {
public:
    // Hands out the lowest address from range.begin upward that is not in use. GiveBack frees it
    // for the next take, and Keep only counts.
    MacTake Take(const MacRange& range, const DeviceIdentity&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        MacTake take;
        take.range = range;
        take.status = TakeStatus::kTaken;
        take.mac = range.begin;
        while (m_used.count(MacToUpperHex(take.mac))) AdvanceMac(take.mac);
        m_used.insert(MacToUpperHex(take.mac));
        return take;
    }
    KeepResult Keep(const MacTake& take, const KeepRequest&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++kept;
        return KeepResult{true, "", take.mac, ""};
    }
    void GiveBack(const MacTake& take, const std::string&, bool) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used.erase(MacToUpperHex(take.mac));
    }
    int kept = 0;

private:
    std::mutex m_mutex;
    std::set<std::string> m_used;
};

TEST_F(EngineTest, JobsRunAtOnceEachWithItsOwnOutcomeAndOneCanBeCancelledAlone) {
    // Alternates recorders and cameras, each device with a MAC of its own.
    constexpr int kJobs = 16;
    std::vector<std::unique_ptr<devsim::Device>> devices;
    for (int i = 0; i < kJobs; ++i) {
        devsim::DeviceConfig config;
        config.name = "device-" + std::to_string(i);
        config.type = i % 2 == 0 ? "NVR" : "IPC";
        config.user = "admin";
        config.password = "secret";
        // The last octet is "0" followed by one hex digit of i. For example, i = 10 gives
        // 02:00:00:00:00:0A.
        config.mac = "02:00:00:00:00:" + std::string(i < 16 ? "0" : "") + "0123456789ABCDEF"[i % 16];
        // The last one answers slowly, to be cancelled while it runs.
        if (i == kJobs - 1) config.behaviour["slow_ms"] = "5000";
        devices.push_back(i % 2 == 0 ? devsim::MakeNvrDevice(config, nullptr) : devsim::MakeSdkDevice(config, nullptr));
        std::string error;
        ASSERT_TRUE(devices.back()->Start(&error)) << error;
    }
    SharedMacs macs;
    NewEngine(&macs);
    std::vector<JobId> ids;
    for (int i = 0; i < kJobs; ++i) {
        Job job = MakeJob(i % 2 == 0 ? DeviceType::kNvr : DeviceType::kIpc, kMac | kSn);
        job.port = u16(std::to_string(devices[i]->Port()));
        ids.push_back(m_engine->Start(job));
        ASSERT_NE(ids.back(), 0u);
    }
    // Every job gets an id that no other job has.
    EXPECT_EQ(std::set<JobId>(ids.begin(), ids.end()).size(), ids.size());
    // The slow last job is cancelled right after it starts, while the others run on.
    EXPECT_TRUE(m_engine->Cancel(ids.back()));
    std::map<JobId, Outcome> outcomes;
    // Outcomes arrive in any order, so they are keyed by job id.
    for (int i = 0; i < kJobs; ++i) {
        Outcome outcome;
        ASSERT_TRUE(m_recorder->NextOutcome(&outcome));
        outcomes[outcome.job] = outcome;
    }
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kJobs));
    std::set<std::string> sent;
    for (int i = 0; i < kJobs - 1; ++i) {
        const Outcome& outcome = outcomes.at(ids[i]);
        EXPECT_EQ(outcome.end, JobEnd::kRan) << i;
        EXPECT_EQ(outcome.mac, Step::kSucceeded) << i;
        EXPECT_EQ(outcome.sn, Step::kSucceeded) << i;
        sent.insert(MacToUpperHex(outcome.macSent));
    }
    // The shared source gave fifteen different addresses, so no two jobs running at once sent the
    // same MAC.
    EXPECT_EQ(sent.size(), static_cast<size_t>(kJobs - 1));  // no address twice
    EXPECT_EQ(outcomes.at(ids.back()).end, JobEnd::kCancelled);
    // The cancelled job keeps nothing, and each of the other fifteen keeps one address.
    EXPECT_EQ(macs.kept, kJobs - 1);
    EXPECT_FALSE(m_engine->IsBusy());
    m_engine.reset();
    for (auto& device : devices) device->Stop();
}

// The login is refused, so every provisioning request seen in the log would have come from the
// stray event.
TEST_F(EngineTest, EventOfAnotherLoginDoesNotActOnThePendingOne) {
    // Slow answers keep the login pending while the stray events arrive.
    StartDevice("IPC", {{"refuse_login", "1"}, {"slow_ms", "300"}});
    NewEngine();
    ASSERT_TRUE(m_engine->Start(MakeJob(DeviceType::kIpc, kMac | kSn)));
    // The handle becomes nonzero while the login is still waiting on the slow device.
    ASSERT_TRUE(WaitUntil([&] { return m_engine->LoginHandle() != 0; }));
    const sdk::Handle pending = m_engine->LoginHandle();
    // An earlier login's success, still on its way: it must not provision this one.
    m_engine->TakeSdkEvent(pending + 1000, 0x600);
    Outcome outcome;
    ASSERT_TRUE(m_recorder->NextOutcome(&outcome));
    EXPECT_EQ(outcome.end, JobEnd::kLoginFailed);
    EXPECT_EQ(Count("GET_"), 0) << Joined();
    EXPECT_EQ(Count("SET_"), 0) << Joined();
}

// The login is left pending until the close has begun.
TEST_F(EngineTest, NoProvisioningStartsOnceTheCloseHasBegun) {
    // The device answers the login late: the close begins while it is pending.
    StartDevice("IPC", {{"slow_ms", "500"}});
    NewEngine();
    ASSERT_TRUE(m_engine->Start(MakeJob(DeviceType::kIpc, kMac | kSn)));
    ASSERT_TRUE(WaitUntil([&] { return m_engine->LoginHandle() != 0; }));
    m_engine->BeginClose();
    // Once the close has begun, Start refuses any new job.
    EXPECT_FALSE(m_engine->Start(MakeJob(DeviceType::kIpc, kSn)));
    m_engine->Close();
    // Nothing was read or written, and nothing was stored.
    EXPECT_EQ(m_recorder->OutcomeCount(), 0u);  // a cancelled job tells nothing
    EXPECT_EQ(Count("GET_"), 0) << Joined();
    EXPECT_EQ(Count("SET_"), 0) << Joined();
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

TEST_F(EngineTest, CloseCutsOffAWebRequestInsteadOfWaitingForItsDeadline) {
    StartDevice("NVR", {{"silent", "1"}});
    NewEngine();
    Job job = MakeJob(DeviceType::kNvr, kMac);
    job.httpTimeouts = {60000, 60000};  // a request would wait two minutes for this device
    ASSERT_TRUE(m_engine->Start(job));
    // Waits until the silent device has received the status request, so Close meets a request that
    // is in flight.
    ASSERT_TRUE(m_events.WaitFor("ini.htm")) << Joined();
    const auto start = std::chrono::steady_clock::now();
    m_engine->Close();
    // Far below the request's own deadline; the benchmark measures how far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(m_recorder->OutcomeCount(), 0u);
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

// The device logs the new MAC before the close, but its answer never arrives. The address is still
// stored as used.
TEST_F(EngineTest, MacCommandCutOffByACloseCountsTheAddressAsUsed) {
    // The recorder takes the MAC at once but answers late: the close cuts the
    // answer off, and nobody can tell whether the device holds the address.
    StartDevice("NVR", {{"slow_ms", "3000"}});
    NewEngine();
    Job job = MakeJob(DeviceType::kNvr, kMac);
    job.httpTimeouts = {1000, 10000};
    ASSERT_TRUE(m_engine->Start(job));
    ASSERT_TRUE(m_events.WaitFor("00:11:22:33:44:AA")) << Joined();
    m_engine->Close();
    EXPECT_EQ(m_device->State().mac, "00:11:22:33:44:AA");
    // Never handed out again: the next device gets the next address.
    EXPECT_EQ(FileText("MAC6"), "171");
}

TEST_F(EngineTest, CloseCutsOffAnSdkCallInsteadOfWaitingForTheDevice) {
    // Every answer takes 2 s: the records are being read when the close comes.
    StartDevice("IPC", {{"slow_ms", "2000"}});
    NewEngine();
    ASSERT_TRUE(m_engine->Start(MakeJob(DeviceType::kIpc, kMac | kSn)));
    // Waits for the login's event, after which the job is waiting on the slow records read.
    ASSERT_TRUE(m_recorder->WaitForSdkEvent(0x600)) << Joined();
    m_engine->Close();
    // The device logs an answer before it sends it: none for the records
    // means the close did not wait for one.
    EXPECT_EQ(Count("GET_P2P"), 0) << Joined();
    EXPECT_EQ(m_recorder->OutcomeCount(), 0u);
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

// The cases cover four runs. A device that accepts calibration completes on the second command.
// One that never accepts sends the pacing limit of five commands and then fails its check. One
// that refuses the first command stops with "not ready" and keeps its preview and login open. A
// model that is not mechanical starts nothing, streams nothing and keeps its login for the next
// job.
TEST_F(EngineTest, CalibrationOutcomes) {
    struct Case {
        const char* name;
        std::string calibration;
        uint8_t model;
        CalibrationStart start;
        std::vector<CalibrationNews> news;
        int commands;
        bool handlesOpen;  // preview and login afterwards
    };
    using N = CalibrationNews;
    const Case cases[] = {
        {"completed on the second command", "accept", kMechanicalModel, CalibrationStart::kStarted,
         {N::kRunning, N::kBeforeCommand, N::kCompleted}, 2, false},
        {"never accepted again", "never", kMechanicalModel, CalibrationStart::kStarted,
         {N::kRunning, N::kBeforeCommand, N::kBeforeCommand, N::kBeforeCommand, N::kBeforeCommand, N::kCheckFailed},
         5, false},
        {"first command refused", "refuse_first", kMechanicalModel, CalibrationStart::kStarted, {N::kNotReady}, 1,
         true},
        {"not a mechanical model", "accept", 0x12, CalibrationStart::kNotMechanical, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice("IPC", {{"calibration", c.calibration}}, c.model);
        NewEngine();
        const Outcome outcome = Run(MakeJob(DeviceType::kIpc, kLens));
        EXPECT_EQ(outcome.calibration, c.start);
        if (c.start == CalibrationStart::kStarted) {
            ASSERT_TRUE(m_recorder->WaitForNews(c.news.back())) << Joined();
        }
        // Polled, because a worker's end is told to nobody.
        ASSERT_TRUE(WaitUntil([&] { return !m_engine->IsCalibrationRunning(); }));
        EXPECT_EQ(m_recorder->News(), c.news);
        EXPECT_EQ(Count("PTZ 0x0021"), c.commands) << Joined();
        if (c.model != kMechanicalModel) {
            EXPECT_NE(m_engine->LoginHandle(), 0u);  // open for the next job
            EXPECT_EQ(Count("STREAM_START"), 0);
        } else if (c.handlesOpen) {
            EXPECT_NE(m_engine->PreviewHandle(), 0u);
            EXPECT_NE(m_engine->LoginHandle(), 0u);
            EXPECT_TRUE(m_recorder->WaitForFrame()) << "the picture keeps coming";
        } else {
            EXPECT_EQ(m_engine->PreviewHandle(), 0u);
            EXPECT_EQ(m_engine->LoginHandle(), 0u);
            EXPECT_TRUE(WaitUntil([&] { return Count("LOGOUT") == 1; })) << Joined();
        }
        // Each case ends its engine before the next case starts another device.
        m_engine.reset();
    }
}

TEST_F(EngineTest, CloseStopsARunningWorkerAndEndsItsHandles) {
    StartDevice("IPC", {{"calibration", "never"}}, kMechanicalModel);
    NewEngine();
    Job job = MakeJob(DeviceType::kIpc, kLens);
    // A 1000 ms period with a limit of 300 leaves the worker in a long wait when the close comes.
    job.calibrationPacing = {1000ms, 300};  // the worker sits in a full-length wait
    Run(job);
    ASSERT_TRUE(m_recorder->WaitForNews(CalibrationNews::kRunning));
    m_engine->Close();
    EXPECT_FALSE(m_engine->IsCalibrationRunning());  // it ended; it was not given up
    EXPECT_FALSE(m_engine->WorkerGivenUp());
    EXPECT_EQ(m_engine->PreviewHandle(), 0u);
    EXPECT_EQ(m_engine->LoginHandle(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Count("LOGOUT") == 1; })) << Joined();
    const auto news = m_recorder->News();
    EXPECT_EQ(news.back(), CalibrationNews::kRunning);  // nothing told after the close
}

TEST_F(EngineTest, WorkerStuckInADeviceCallIsGivenUpAndItsHandlesAreEnded) {
    // Every answer takes 2.6 s, longer than the close waits for the worker:
    // after the first command the worker is always inside the next one.
    StartDevice("IPC", {{"slow_ms", "2600"}, {"calibration", "never"}}, kMechanicalModel);
    NewEngine();
    Job job = MakeJob(DeviceType::kIpc, kLens);
    // No pacing wait: after the first command, the worker is always inside the next slow call.
    job.calibrationPacing = {0ms, 300};
    Run(job);
    // Told right before the second command goes out.
    ASSERT_TRUE(m_recorder->WaitForNews(CalibrationNews::kBeforeCommand, 30s));
    m_engine->Close();
    const size_t told = m_recorder->News().size();
    // Given up, not waited for: it was still inside its call.
    EXPECT_TRUE(m_engine->WorkerGivenUp());
    EXPECT_EQ(m_engine->PreviewHandle(), 0u);
    EXPECT_EQ(m_engine->LoginHandle(), 0u);
    // The engine is destroyed while the given-up worker may still be inside its call.
    m_engine.reset();  // the worker, still in its call, must not reach the engine from here on
    EXPECT_TRUE(WaitUntil([&] { return Count("LOGOUT") == 1; })) << Joined();
    // No more than two commands were sent, so the worker sent nothing after being given up.
    EXPECT_LE(Count("PTZ"), 2) << Joined();
    EXPECT_EQ(m_recorder->News().size(), told);  // nothing told after the close
}

}  // namespace
}  // namespace korvo::provision

namespace korvo::provision {
namespace {

// One fault, one cause and one set of words, whichever way the device is
// reached; a write counts only when the device holds what was sent.
TEST_F(EngineTest, EachFaultGivesItsOwnCauseAndWordsOnEveryPath) {
    struct Case {
        const char* name;
        // The cases check three things. Whichever way the device is reached, the same fault gives
        // the same cause and words. A device of the wrong kind at the port is reported as a wrong
        // device type. macInDoubt is set only where the device holds a different address from the
        // one sent.
        const char* listening;  // the device that answers at the port; null: nothing listens
        DeviceType chosen;      // what the job says it is
        std::map<std::string, std::string> behaviour;
        const char* password;
        JobEnd end;
        Step mac, sn;
        Cause cause;
        const char* words;  // English words of the failure; "@" stands for the device's place
        bool macInDoubt = false;
    };
    const Case cases[] = {
        {"NVR, wrong password", "NVR", DeviceType::kNvr, {}, "wrong", JobEnd::kStatusUnauthorized, Step::kNotRun,
         Step::kNotRun, Cause::kLoginRefused, "login refused: user name or password"},
        {"IPC, wrong password", "IPC", DeviceType::kIpc, {}, "wrong", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kLoginRefused, "login refused: user name or password"},
        {"NVR, nothing listens", nullptr, DeviceType::kNvr, {}, "secret", JobEnd::kStatusUnread, Step::kNotRun,
         Step::kNotRun, Cause::kConnectionRefused, "connection refused by @"},
        {"IPC, nothing listens", nullptr, DeviceType::kIpc, {}, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kConnectionRefused, "connection refused by @"},
        {"IPC, silent", "IPC", DeviceType::kIpc, {{"silent", "1"}}, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kNoAnswer, "no answer from @ within 3 s"},
        {"an NVR taken for an IPC", "NVR", DeviceType::kIpc, {}, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kWrongDeviceType, "@ answered, but not as this type of device (wrong device type?)"},
        {"an IPC taken for an NVR", "IPC", DeviceType::kNvr, {}, "secret", JobEnd::kStatusUnread, Step::kNotRun,
         Step::kNotRun, Cause::kWrongDeviceType, "@ answered, but not as this type of device (wrong device type?)"},
        {"an IPC taken for a DVR", "IPC", DeviceType::kDvr, {}, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kWrongDeviceType, "@ answered, but not as this type of device (wrong device type?)"},
        {"a DVR taken for an IPC", "DVR", DeviceType::kIpc, {}, "secret", JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kWrongDeviceType, "@ answered, but not as this type of device (wrong device type?)"},
        {"NVR refuses the MAC", "NVR", DeviceType::kNvr, {{"refuse_mac", "1"}}, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, Cause::kRefusedMac, "the device refused the MAC"},
        {"IPC refuses the MAC", "IPC", DeviceType::kIpc, {{"refuse_mac", "1"}}, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, Cause::kRefusedMac, "the device refused the MAC"},
        {"NVR refuses the SN", "NVR", DeviceType::kNvr, {{"refuse_sn", "1"}}, "secret", JobEnd::kRan,
         Step::kSucceeded, Step::kFailed, Cause::kRefusedSn, "the device refused the SN"},
        {"DVR refuses the SN", "DVR", DeviceType::kDvr, {{"refuse_sn", "1"}}, "secret", JobEnd::kRan,
         Step::kSucceeded, Step::kFailed, Cause::kRefusedSn, "the device refused the SN"},
        // Read back: the device said yes, but holds something else.
        {"NVR keeps its MAC", "NVR", DeviceType::kNvr, {{"keep_mac", "1"}}, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, Cause::kMacNotHeld, "sent MAC 00:11:22:33:44:AA, the device holds 00:00:00:00:00:00"},
        {"IPC keeps its MAC", "IPC", DeviceType::kIpc, {{"keep_mac", "1"}}, "secret", JobEnd::kRan, Step::kFailed,
         Step::kSucceeded, Cause::kMacNotHeld, "sent MAC 00:11:22:33:44:AA, the device holds 00:00:00:00:00:00"},
        {"NVR stores another MAC", "NVR", DeviceType::kNvr, {{"other_mac", "1"}}, "secret", JobEnd::kRan,
         Step::kFailed, Step::kSucceeded, Cause::kMacNotHeld,
         "sent MAC 00:11:22:33:44:AA, the device holds 00:11:22:33:44:AB", true},
        {"IPC stores another MAC", "IPC", DeviceType::kIpc, {{"other_mac", "1"}}, "secret", JobEnd::kRan,
         Step::kFailed, Step::kSucceeded, Cause::kMacNotHeld,
         "sent MAC 00:11:22:33:44:AA, the device holds 00:11:22:33:44:ab", true},
        {"NVR cuts the SN short", "NVR", DeviceType::kNvr, {{"short_sn", "1"}}, "secret", JobEnd::kRan,
         Step::kSucceeded, Step::kFailed, Cause::kSnNotHeld, "sent SN SN-0001, the device holds SN-"},
        {"IPC cuts the SN short", "IPC", DeviceType::kIpc, {{"short_sn", "1"}}, "secret", JobEnd::kRan,
         Step::kSucceeded, Step::kFailed, Cause::kSnNotHeld, "sent SN SN-0001, the device holds SN-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        // A refusing port is made for every case, but its port is used only when nothing listens.
        devsim::testing::RefusingPort closed;
        if (c.listening != nullptr) {
            StartDevice(c.listening, c.behaviour);
        } else if (m_device) {
            m_device->Stop();
            m_device.reset();
        }
        NewEngine();
        Job job = MakeJob(c.chosen, kMac | kSn, c.password);
        const std::string port = std::to_string(c.listening ? m_device->Port() : closed.Port());
        job.port = u16(port);
        const Outcome outcome = Run(job);
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.mac, c.mac);
        EXPECT_EQ(outcome.sn, c.sn);
        EXPECT_EQ(outcome.failure.cause, c.cause);
        std::string words = c.words;
        // Only the first "@" is replaced, with the address and port the job used.
        if (const size_t at = words.find('@'); at != std::string::npos) words.replace(at, 1, "127.0.0.1:" + port);
        EXPECT_EQ(DescribeFailure(outcome.failure).en, words);
        EXPECT_FALSE(DescribeFailure(outcome.failure).zh.empty());
        EXPECT_EQ(outcome.macInDoubt, c.macInDoubt);
        // A MAC counts as written, and the range moves on, only when the device holds it.
        EXPECT_EQ(FileText("MAC6") == "171", c.mac == Step::kSucceeded || c.macInDoubt) << FileText("MAC6");
        if (c.mac == Step::kSucceeded || c.sn == Step::kSucceeded) {
            EXPECT_TRUE(outcome.verified);
        }
    }
}

// A benchmark's peer turns the read-back off to measure what it costs: the
// device is then taken at its word, even one that kept its own MAC, and is
// asked nothing after its writes.
TEST_F(EngineTest, WithoutReadBackTheDeviceIsTakenAtItsWordAndAskedNothingMore) {
    // Each device keeps its own MAC, yet both writes still count as succeeded without being
    // verified. The status page, or the network records, is read exactly once: the read before the
    // writes.
    for (const char* type : {"NVR", "IPC"}) {
        SCOPED_TRACE(type);
        std::filesystem::remove(m_path);
        StartDevice(type, {{"keep_mac", "1"}});
        NewEngine();
        Job job = MakeJob(std::string(type) == "NVR" ? DeviceType::kNvr : DeviceType::kIpc, kMac | kSn);
        job.readBack = false;
        const Outcome outcome = Run(job);
        EXPECT_EQ(outcome.end, JobEnd::kRan);
        EXPECT_EQ(outcome.mac, Step::kSucceeded);
        EXPECT_EQ(outcome.sn, Step::kSucceeded);
        EXPECT_FALSE(outcome.verified);
        EXPECT_EQ(Count(std::string(type) == "NVR" ? "ini.htm" : "GET_NETPARAM"), 1) << Joined();
    }
}

// The wait reported is the time that actually passed, at least the device's 1 s. It is capped at
// the 3 s receive wait.
TEST_F(EngineTest, ASilentRecorderIsToldWithTheWaitThatPassed) {
    // The recorder closes a connection that it leaves unanswered after 1 s,
    // long before the job's 3 s receive wait.
    StartDevice("NVR", {{"silent", "1"}, {"idle_ms", "1000"}});
    NewEngine();
    const Outcome outcome = Run(MakeJob(DeviceType::kNvr, kMac));
    EXPECT_EQ(outcome.end, JobEnd::kStatusUnread);
    EXPECT_EQ(outcome.failure.cause, Cause::kNoAnswer);
    EXPECT_GE(outcome.failure.waitMs, 1000);
    EXPECT_LE(outcome.failure.waitMs, 3000);
}

// On every type, the read reports the MAC, an SN of "" and a name without writing anything. It
// leaves the engine idle with no login held. A wrong password is reported as a login refusal on
// all three types.
TEST_F(EngineTest, ReadDeviceTellsWhatTheDeviceHoldsOrWhy) {
    for (const char* type : {"NVR", "IPC", "DVR"}) {
        SCOPED_TRACE(type);
        StartDevice(type, {}, kMechanicalModel);
        NewEngine();
        const DeviceType chosen = std::string(type) == "NVR"   ? DeviceType::kNvr
                                  : std::string(type) == "IPC" ? DeviceType::kIpc
                                                               : DeviceType::kDvr;
        korvo::Result<DeviceHolding> held = m_engine->ReadDevice(MakeJob(chosen, kNone));
        ASSERT_TRUE(held.Ok()) << DescribeFailure(held.Error()).en;
        EXPECT_TRUE(ParseMacText(held.Value().mac) == (MacAddress{0, 0, 0, 0, 0, 0})) << held.Value().mac;
        EXPECT_EQ(held.Value().sn, std::optional<std::string>(""));
        EXPECT_FALSE(held.Value().name.empty());
        if (chosen != DeviceType::kNvr) {
            // Only the SDK devices report the model code as text; the recorder's model is not
            // checked.
            EXPECT_EQ(held.Value().model, "0xB6");
        }
        EXPECT_EQ(Count("vb.htm") + Count("SET_"), 0) << Joined();
        EXPECT_FALSE(m_engine->IsBusy());
        EXPECT_EQ(m_engine->LoginHandle(), 0u);

        korvo::Result<DeviceHolding> refused = m_engine->ReadDevice(MakeJob(chosen, kNone, "wrong"));
        ASSERT_FALSE(refused.Ok());
        EXPECT_EQ(refused.Error().cause, Cause::kLoginRefused);
    }
}

// Hands out one MAC and cancels the job that took it, before it is sent.
class CancellingMacs : public MacSource {
public:
    // Cancels the engine's first job from inside the take, so the cancel lands after the MAC is
    // taken and before it is sent. Keep and Doubt fail the test; GiveBack records its message.
    MacTake Take(const MacRange& range, const DeviceIdentity&) override {
        EXPECT_TRUE(engine->Cancel(1));  // the first job of a fresh engine
        MacTake take;
        take.range = range;
        take.status = TakeStatus::kTaken;
        take.mac = range.begin;
        return take;
    }
    KeepResult Keep(const MacTake&, const KeepRequest&) override {
        ADD_FAILURE() << "kept a MAC that was never sent";
        return {};
    }
    KeepResult Doubt(const MacTake&, const KeepRequest&, const std::string&) override {
        ADD_FAILURE() << "left a MAC that was never sent in doubt";
        return {};
    }
    void GiveBack(const MacTake&, const std::string& message, bool) override { givenBack = message; }

    ProvisionEngine* engine = nullptr;
    std::string givenBack;
};

TEST_F(EngineTest, AJobCancelledAfterItsMacWasTakenAndBeforeItWasSentGivesItBack) {
    for (const char* type : {"NVR", "IPC"}) {
        SCOPED_TRACE(type);
        StartDevice(type);
        CancellingMacs macs;
        NewEngine(&macs);
        macs.engine = m_engine.get();
        const Outcome outcome = Run(MakeJob(std::string(type) == "NVR" ? DeviceType::kNvr : DeviceType::kIpc, kMac));
        EXPECT_EQ(outcome.end, JobEnd::kCancelled);
        EXPECT_FALSE(outcome.macInDoubt);
        // The address comes back with this message, and it is not left in doubt.
        EXPECT_EQ(macs.givenBack, "cancelled before it was sent");
        EXPECT_EQ(Count("mac=") + Count("SET_"), 0) << Joined();
        m_engine.reset();
    }
}

}  // namespace
}  // namespace korvo::provision
