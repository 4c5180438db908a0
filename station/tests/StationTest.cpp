// The station against emulated devices on loopback, with its real ledger:
// many jobs at once, rework, a write cut off, refusals before sending, and
// the records every press leaves. Outcomes arrive on the engine's threads;
// the test waits for them on a condition with a deadline, never on a sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/provision/OutcomeText.h>
#include <korvo/provision/DeviceLibrary.h>
#include <korvo/station/Station.h>
#include <korvo/devsim/testing/RefusingPort.h>

namespace korvo::station {
namespace {

using namespace std::chrono_literals;
using provision::Cause;
using provision::JobEnd;
using provision::JobNews;
using provision::JobStep;
using provision::Outcome;
using provision::Step;

// Keeps what the station tells and answers its questions as set.
class Front : public Listener, public Operator {
public:
    // Stores the outcome by job id and wakes every waiter. It is called on the engine's threads,
    // hence the lock.
    void OnOutcome(const Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes[outcome.job] = outcome;
        m_changed.notify_all();
    }
    // Every step any job reports is kept, so WaitNews can find a step even if it was reported
    // before the wait began.
    void OnJobNews(const JobNews& news) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_news.push_back(news);
        m_changed.notify_all();
    }

    // Counts the questions and always answers no. snQuestions is atomic because it is incremented
    // without the mutex.
    bool ConfirmSnOnOtherDevice(const provision::SnQuestion&) override {
        ++snQuestions;
        return false;
    }
    // Records the MAC the device holds and answers with whatever replace holds at the moment of
    // asking.
    bool ReplaceHeldMac(const provision::ReworkQuestion& question) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        reworkAsked.push_back(question.held.mac);
        return replace;
    }

    // Waits until `count` outcomes have come; false at the deadline.
    bool WaitOutcomes(size_t count, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_outcomes.size() >= count; });
    }
    // True once any job, not one in particular, has reported step. The scan covers all news kept
    // since the start; it returns false at the deadline.
    bool WaitNews(JobStep step, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const JobNews& news : m_news) {
                if (news.step == step) return true;
            }
            return false;
        });
    }
    // at throws when the job has no outcome yet, so call this only after WaitOutcomes has covered
    // that job.
    Outcome OutcomeOf(JobId job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes.at(job);
    }
    // Expects exactly one outcome, returns it and empties the map. Emptying the map is what lets
    // the next WaitOutcomes(1) wait for a fresh job instead of returning at once.
    Outcome Only() {
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(m_outcomes.size(), 1u);
        Outcome outcome = m_outcomes.begin()->second;
        m_outcomes.clear();
        return outcome;
    }

    // The test sets these between jobs and they are read when a question is answered, hence
    // atomic.
    std::atomic<bool> replace{false};
    std::atomic<int> snQuestions{0};
    std::vector<MacAddress> reworkAsked;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<JobId, Outcome> m_outcomes;
    std::vector<JobNews> m_news;
};

// Widens each byte to one UTF-16 unit, which keeps the text intact only for ASCII, as every string
// passed here is.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class StationTest : public ::testing::Test {
protected:
    void SetUp() override { provision::StartLibrary(); }
    // The station goes before the emulated devices its jobs were sent to.
    void TearDown() override {
        m_station.reset();
        for (auto& device : m_devices) device->Stop();
    }

    // Names each device by type and index and uses the NVR emulator for NVR and the SDK one for
    // every other type. The returned reference stays valid as m_devices grows, because only the
    // unique_ptr moves.
    devsim::Device& StartDevice(const std::string& type, const std::string& mac,
                                std::map<std::string, std::string> behaviour = {}) {
        devsim::DeviceConfig config;
        config.name = type + "-" + std::to_string(m_devices.size());
        config.type = type;
        config.user = "admin";
        config.password = "secret";
        config.mac = mac;
        config.behaviour = std::move(behaviour);
        m_devices.push_back(type == "NVR" ? devsim::MakeNvrDevice(config, nullptr)
                                          : devsim::MakeSdkDevice(config, nullptr));
        std::string error;
        EXPECT_TRUE(m_devices.back()->Start(&error)) << error;
        return *m_devices.back();
    }
    // Each call makes a new station over the same Account.ini, replacing any earlier one, and
    // expects its ledger to open.
    Station& OpenStation() {
        m_station = std::make_unique<Station>(m_dir.File("Account.ini"), m_front, m_front);
        EXPECT_TRUE(m_station->OpenLedger().Ok());
        return *m_station;
    }
    provision::Job JobFor(DeviceType type, uint16_t port, const std::string& sn, const char* password = "secret") {
        provision::Job job;
        job.deviceType = type;
        job.deviceIp = 0x7F000001u;
        job.port = U16(std::to_string(port));
        job.user = u"admin";
        job.password = U16(password);
        job.sn = U16(sn);
        job.setMac = true;
        job.setSn = true;
        job.range = MacRange{MacAddress{{0, 0x11, 0x22, 0x33, 0, 0}}, MacAddress{{0, 0x11, 0x22, 0x33, 1, 0}}, ""};
        job.httpTimeouts = {2000, 5000};
        return job;
    }
    // Opens the ledger file beside Account.ini on its own, not through the station, and returns no
    // rows if the file cannot be opened or listed.
    std::vector<ledger::Attempt> Rows(ledger::AttemptFilter filter = {}) {
        auto store = ledger::OpenSqliteLedger(ledger::LedgerPathBeside(m_dir.File("Account.ini")));
        EXPECT_TRUE(store.Ok());
        if (!store) return {};
        auto rows = store.Value()->List(filter);
        return rows ? rows.Value() : std::vector<ledger::Attempt>{};
    }
    // False both when the ledger cannot be opened and when its check reports anything.
    bool LedgerClean() {
        auto store = ledger::OpenSqliteLedger(ledger::LedgerPathBeside(m_dir.File("Account.ini")));
        if (!store) return false;
        auto report = store.Value()->Check();
        return report && report.Value().Clean();
    }
    // Upper-cased so that it compares equal to MacToUpperHex text and to the MACs the tests
    // started the devices with.
    static std::string DeviceMac(devsim::Device& device) {
        std::string mac = device.State().mac;
        for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return mac;
    }

    korvo::testing::TempDir m_dir;
    Front m_front;
    std::vector<std::unique_ptr<devsim::Device>> m_devices;
    std::unique_ptr<Station> m_station;
};

TEST_F(StationTest, SixtyFourJobsAtOnceWithFaultsEachGetTheirOwnOutcomeAndNoMacTwice) {
    // deviceType is what really listens and jobType is what the job claims. listening false means
    // the job's port is held closed. end, mac, sn and cause are the expected outcome.
    struct Kind {
        const char* name;
        const char* deviceType;  // what listens
        DeviceType jobType;      // what the job says it is
        std::map<std::string, std::string> behaviour;
        const char* password;
        bool listening;
        JobEnd end;
        Step mac, sn;
        Cause cause;
    };
    const Kind kinds[] = {
        {"NVR", "NVR", DeviceType::kNvr, {}, "secret", true, JobEnd::kRan, Step::kSucceeded, Step::kSucceeded,
         Cause::kNone},
        {"IPC", "IPC", DeviceType::kIpc, {}, "secret", true, JobEnd::kRan, Step::kSucceeded, Step::kSucceeded,
         Cause::kNone},
        {"slow DVR", "DVR", DeviceType::kDvr, {{"slow_ms", "100"}}, "secret", true, JobEnd::kRan, Step::kSucceeded,
         Step::kSucceeded, Cause::kNone},
        {"NVR refusing the MAC", "NVR", DeviceType::kNvr, {{"refuse_mac", "1"}}, "secret", true, JobEnd::kRan,
         Step::kFailed, Step::kSucceeded, Cause::kRefusedMac},
        {"IPC refusing the SN", "IPC", DeviceType::kIpc, {{"refuse_sn", "1"}}, "secret", true, JobEnd::kRan,
         Step::kSucceeded, Step::kFailed, Cause::kRefusedSn},
        {"IPC, wrong password", "IPC", DeviceType::kIpc, {}, "wrong", true, JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kLoginRefused},
        // A web server says at once that what came is not HTTP.
        {"an NVR taken for an IPC", "NVR", DeviceType::kIpc, {}, "secret", true, JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kWrongDeviceType},
        {"IPC, nothing listens", "IPC", DeviceType::kIpc, {}, "secret", false, JobEnd::kLoginFailed, Step::kNotRun,
         Step::kNotRun, Cause::kConnectionRefused},
    };
    // 64 jobs spread over the 8 kinds by i % 8 give each kind 8 jobs.
    constexpr int kJobs = 64;
    Station& station = OpenStation();
    std::vector<const Kind*> kindOf;
    std::vector<devsim::Device*> deviceOf;
    std::vector<std::string> original;
    std::vector<uint16_t> portOf;
    // Where nothing listens: ports held closed, so that no device started
    // meanwhile can take one over.
    std::vector<std::unique_ptr<devsim::testing::RefusingPort>> closed;
    std::vector<JobId> ids;
    for (int i = 0; i < kJobs; ++i) {
        const Kind& kind = kinds[i % std::size(kinds)];
        char mac[18];
        // i from 0 to 63 gives 02:00:00:00:00:00 to 02:00:00:00:00:3F; the 17 characters and the
        // terminator fit in mac.
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        devsim::Device& device = StartDevice(kind.deviceType, mac, kind.behaviour);
        portOf.push_back(device.Port());
        // The device started for this kind is stopped, and its job is sent instead to a
        // RefusingPort that is kept for the rest of the test.
        if (!kind.listening) {
            device.Stop();
            closed.push_back(std::make_unique<devsim::testing::RefusingPort>());
            portOf.back() = closed.back()->Port();
        }
        kindOf.push_back(&kind);
        deviceOf.push_back(&device);
        original.push_back(mac);
    }
    // Every job is started before any outcome is awaited, so the 64 jobs are in flight together.
    for (int i = 0; i < kJobs; ++i) {
        const JobId id = station.Run(JobFor(kindOf[i]->jobType, portOf[i], "SN-" + std::to_string(i),
                                            kindOf[i]->password));
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    // Outcomes for all 64 distinct jobs must arrive within the 60-second default.
    ASSERT_TRUE(m_front.WaitOutcomes(kJobs));

    std::set<std::string> written;
    int writes = 0;
    for (int i = 0; i < kJobs; ++i) {
        const Kind& kind = *kindOf[i];
        SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(i));
        const Outcome outcome = m_front.OutcomeOf(ids[i]);
        EXPECT_EQ(outcome.end, kind.end) << provision::DescribeEnd(outcome).en;
        EXPECT_EQ(outcome.mac, kind.mac);
        EXPECT_EQ(outcome.sn, kind.sn);
        EXPECT_EQ(outcome.failure.cause, kind.cause) << provision::DescribeFailure(outcome.failure).en;
        if (outcome.mac == Step::kSucceeded) {
            ++writes;
            written.insert(MacToUpperHex(outcome.macSent));
            // A MAC reported as written must be what the device now holds.
            EXPECT_EQ(DeviceMac(*deviceOf[i]), MacToUpperHex(outcome.macSent));
        } else if (kind.listening) {
            EXPECT_EQ(DeviceMac(*deviceOf[i]), original[i]);  // the device kept its own
        }
    }
    EXPECT_EQ(written.size(), static_cast<size_t>(writes));  // every MAC written is distinct
    // Four kinds write the MAC (the NVR, the IPC, the slow DVR and the IPC refusing the SN), 8
    // jobs each, so 4 * 64 / 8 = 32.
    EXPECT_EQ(writes, 4 * kJobs / 8);
    EXPECT_TRUE(LedgerClean());
    // Every press left a row, also the ones that failed before anything was taken.
    ledger::AttemptFilter failed;
    failed.outcome = ledger::Outcome::kFailed;
    int failedLogins = 0;
    // A MAC row without a MAC is a press that ended before a MAC was taken. The three
    // login-failure kinds, 8 jobs each, give 3 * 64 / 8 = 24.
    for (const ledger::Attempt& row : Rows(failed)) {
        if (row.item == ledger::Item::kMac && !row.mac) ++failedLogins;
    }
    EXPECT_EQ(failedLogins, 3 * kJobs / 8);
}

TEST_F(StationTest, ADeviceThatHoldsAMacOfTheRangeKeepsItUnlessTheOperatorSaysOtherwise) {
    // Both device types go through the same presses, each on a fresh device and a fresh station.
    for (const char* type : {"NVR", "IPC"}) {
        SCOPED_TRACE(type);
        m_front.reworkAsked.clear();
        const DeviceType jobType = std::string(type) == "NVR" ? DeviceType::kNvr : DeviceType::kIpc;
        // The device starts with 02:00:00:00:00:01, outside the job's range, which is why only the
        // second press is expected to ask the rework question.
        devsim::Device& device = StartDevice(type, "02:00:00:00:00:01");
        Station& station = OpenStation();
        ASSERT_NE(station.Run(JobFor(jobType, device.Port(), "SN-1")), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        const Outcome first = m_front.Only();
        ASSERT_EQ(first.mac, Step::kSucceeded);

        // Pressed again: asked, and the default keeps the device's MAC; the SN part runs.
        m_front.replace = false;
        // The device now holds first.macSent, a MAC of the range, so this press asks
        // ReplaceHeldMac about it.
        ASSERT_NE(station.Run(JobFor(jobType, device.Port(), "SN-1")), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        const Outcome kept = m_front.Only();
        ASSERT_EQ(m_front.reworkAsked.size(), 1u);
        EXPECT_EQ(m_front.reworkAsked[0], first.macSent);
        ASSERT_TRUE(kept.macKept);
        EXPECT_EQ(kept.macKept->mac, first.macSent);
        // With the MAC kept, nothing is written for the MAC. The SN is still written, and the
        // device's MAC is unchanged.
        EXPECT_EQ(kept.mac, Step::kNotRun);
        EXPECT_EQ(kept.sn, Step::kSucceeded);
        EXPECT_EQ(DeviceMac(device), MacToUpperHex(first.macSent));

        // Kept with nothing else to write: the press still leaves a row.
        provision::Job macOnly = JobFor(jobType, device.Port(), "");
        macOnly.setSn = false;
        const size_t rowsBefore = Rows().size();
        ASSERT_NE(station.Run(macOnly), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        ASSERT_TRUE(m_front.Only().macKept);
        const std::vector<ledger::Attempt> after = Rows();
        ASSERT_EQ(after.size(), rowsBefore + 1);
        bool keptRow = false;
        for (const ledger::Attempt& row : after) {
            // The message must begin with this text: find returning 0 means it starts there.
            keptRow |= row.message.find("kept: the device holds " + MacToUpperHex(first.macSent)) == 0;
        }
        EXPECT_TRUE(keptRow);

        // "Yes": a new MAC, and the old one is recorded as replaced, still used.
        m_front.replace = true;
        ASSERT_NE(station.Run(JobFor(jobType, device.Port(), "SN-1")), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        const Outcome replaced = m_front.Only();
        ASSERT_TRUE(replaced.macReplaced);
        EXPECT_EQ(replaced.macReplaced->mac, first.macSent);
        EXPECT_EQ(replaced.mac, Step::kSucceeded);
        // The replacing MAC is a new one from the range, and the device now holds it.
        EXPECT_NE(replaced.macSent, first.macSent);
        EXPECT_EQ(DeviceMac(device), MacToUpperHex(replaced.macSent));
        // The rows from the ledger's filter are narrowed again by item and MAC, so only the old
        // MAC's own written row is counted.
        ledger::AttemptFilter old;
        old.mac = first.macSent;
        old.outcome = ledger::Outcome::kWritten;
        std::vector<ledger::Attempt> macRows;
        for (const ledger::Attempt& row : Rows(old)) {
            if (row.item == ledger::Item::kMac && row.mac == first.macSent) macRows.push_back(row);
        }
        ASSERT_EQ(macRows.size(), 1u);
        EXPECT_NE(macRows[0].message.find("replaced on its device by " + MacToUpperHex(replaced.macSent)),
                  std::string::npos)
            << macRows[0].message;
        EXPECT_EQ(m_front.snQuestions, 0);  // rework of one device never asks about its own SN
        EXPECT_TRUE(LedgerClean());
        // This station goes before the next type's round opens a new one.
        m_station.reset();
    }
}

// Each row says whether its device was read back after the write, and a
// read-back that found another value says what was sent and what the device
// holds; a write the device refused was never read back for that row.
TEST_F(StationTest, RowsSayWhetherTheDeviceWasReadBackAndWhatAMismatchFound) {
    using ledger::Outcome;
    // One device per case. macSays and snSays are text that must follow the sent value in the
    // row's message. An empty string means the message is exactly Setting Success, and a null
    // macSays leaves the MAC row's message unchecked.
    struct Case {
        const char* type;
        std::map<std::string, std::string> behaviour;
        Outcome mac;
        bool macVerified;
        const char* macSays;  // after "sent MAC <sent>", upper case; empty: "Setting Success"
        Outcome sn;
        const char* snSays;  // after "sent SN <sent>"; empty: "Setting Success"
    } cases[] = {
        {"NVR", {}, Outcome::kWritten, true, "", Outcome::kWritten, ""},
        {"IPC", {}, Outcome::kWritten, true, "", Outcome::kWritten, ""},
        {"NVR", {{"keep_mac", "1"}}, Outcome::kFailed, true, ", THE DEVICE HOLDS 02:00:00:00:00:", Outcome::kWritten,
         ""},
        {"IPC", {{"keep_mac", "1"}}, Outcome::kFailed, true, ", THE DEVICE HOLDS 02:00:00:00:00:", Outcome::kWritten,
         ""},
        {"NVR", {{"other_mac", "1"}}, Outcome::kInDoubt, true, ", THE DEVICE HOLDS ", Outcome::kWritten, ""},
        {"IPC", {{"short_sn", "1"}}, Outcome::kWritten, true, "", Outcome::kFailed, ", the device holds SN-"},
        {"NVR", {{"short_sn", "1"}}, Outcome::kWritten, true, "", Outcome::kFailed, ", the device holds SN-"},
        {"NVR", {{"refuse_mac", "1"}}, Outcome::kFailed, false, nullptr, Outcome::kWritten, ""},
    };
    std::vector<devsim::Device*> devices;
    for (const Case& c : cases) {
        char mac[18];
        // Case i gets device MAC 02:00:00:00:00:01 through 08, so a keep_mac device still holds a
        // MAC beginning 02:00:00:00:00:, as its expected message says.
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02zX", devices.size() + 1);
        devices.push_back(&StartDevice(c.type, mac, c.behaviour));
    }
    Station& station = OpenStation();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The trace names the case by its type and its first behaviour key, or plain if it has
        // none.
        SCOPED_TRACE(std::string(c.type) + " " + (c.behaviour.empty() ? "plain" : c.behaviour.begin()->first));
        // Each case gets a distinct SN, SN-READ-100 to SN-READ-107.
        const std::string sn = "SN-READ-" + std::to_string(100 + i);
        const DeviceType type = std::string(c.type) == "NVR" ? DeviceType::kNvr : DeviceType::kIpc;
        ASSERT_NE(station.Run(JobFor(type, devices[i]->Port(), sn)), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        const std::string sent = MacToUpperHex(m_front.Only().macSent);

        std::optional<ledger::Attempt> macRow, snRow;
        // Rows are picked by the device's port, which is unique per case. Skipped rows are left
        // out, and of the rest one row per item is kept.
        for (const ledger::Attempt& row : Rows()) {
            // The range each job names begins at its start: the MACs used before are passed over.
            if (row.device.port != devices[i]->Port() || row.outcome == Outcome::kSkipped) continue;
            (row.item == ledger::Item::kMac ? macRow : snRow) = row;
        }
        ASSERT_TRUE(macRow && snRow);
        EXPECT_EQ(macRow->outcome, c.mac) << macRow->message;
        EXPECT_EQ(macRow->verified, c.macVerified) << macRow->message;
        // There are three checks for the MAC row. A non-empty macSays is searched for in the
        // upper-cased message, so its text is written in upper case; an empty one needs exactly
        // Setting Success; a null one checks nothing.
        if (c.macSays && *c.macSays) {
            std::string message = macRow->message;
            for (char& ch : message) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_NE(message.find("SENT MAC " + sent + c.macSays), std::string::npos) << macRow->message;
        } else if (c.macSays) {
            EXPECT_EQ(macRow->message, "Setting Success");
        }
        EXPECT_EQ(snRow->outcome, c.sn) << snRow->message;
        // Every case's SN was read back, and every snSays in the table is non-null, so the SN
        // row's message is always checked.
        EXPECT_TRUE(snRow->verified) << snRow->message;
        if (*c.snSays) {
            EXPECT_NE(snRow->message.find("sent SN " + sn + c.snSays), std::string::npos) << snRow->message;
        } else {
            EXPECT_EQ(snRow->message, "Setting Success");
        }
    }
    EXPECT_TRUE(LedgerClean());
}

TEST_F(StationTest, AMacWriteCutOffByACancelIsInDoubtAndNeverHandedOutAgain) {
    // slow_ms 400 keeps the MAC write going long enough for the cancel to land inside it.
    devsim::Device& device = StartDevice("NVR", "02:00:00:00:00:01", {{"slow_ms", "400"}});
    Station& station = OpenStation();
    const JobId id = station.Run(JobFor(DeviceType::kNvr, device.Port(), "SN-1"));
    // The cancel waits until some job has reported the MAC write as under way.
    ASSERT_TRUE(m_front.WaitNews(JobStep::kWritingMac));
    EXPECT_TRUE(station.Cancel(id));
    ASSERT_TRUE(m_front.WaitOutcomes(1));
    const Outcome cut = m_front.Only();
    EXPECT_EQ(cut.end, JobEnd::kCancelled);
    // Cut off mid-write, the MAC is not known to be written or not: the MAC step is failed, but
    // the MAC is held in doubt.
    EXPECT_TRUE(cut.macInDoubt);
    EXPECT_EQ(cut.mac, Step::kFailed);
    EXPECT_EQ(cut.sn, Step::kNotRun);
    EXPECT_NE(provision::DescribeHolding(cut).en.find("in doubt"), std::string::npos);
    EXPECT_FALSE(station.Cancel(id));  // it has ended

    // The station's own count of MACs in doubt agrees with the ledger's single in-doubt row for
    // the MAC sent.
    const InDoubtSummary doubt = station.InDoubt();
    EXPECT_EQ(doubt.count, 1);
    EXPECT_FALSE(doubt.oldest.empty());
    ledger::AttemptFilter inDoubt;
    inDoubt.outcome = ledger::Outcome::kInDoubt;
    const std::vector<ledger::Attempt> rows = Rows(inDoubt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mac, cut.macSent);
    EXPECT_NE(rows[0].message.find("cut off"), std::string::npos) << rows[0].message;

    // The next device gets the next address, from the form's old begin too.
    devsim::Device& next = StartDevice("NVR", "02:00:00:00:00:02");
    ASSERT_NE(station.Run(JobFor(DeviceType::kNvr, next.Port(), "SN-2")), 0u);
    ASSERT_TRUE(m_front.WaitOutcomes(1));
    const Outcome after = m_front.Only();
    EXPECT_EQ(after.mac, Step::kSucceeded);
    // The in-doubt MAC is not handed out again, even though this job names the same range and
    // begin.
    EXPECT_NE(after.macSent, cut.macSent);
}

TEST_F(StationTest, RefusalsBeforeSendingTouchNoDeviceAndLeaveARow) {
    devsim::Device& device = StartDevice("NVR", "02:00:00:00:00:01");
    Station& station = OpenStation();
    struct Case {
        const char* name;
        const char* sn;
        bool setMac;
        bool usedUp;
        JobEnd end;
        const char* row;  // the cause in the ledger
    } cases[] = {
        {"empty SN", "", true, false, JobEnd::kSnEmpty, "the SN is empty"},
        {"SN-only on a used-up range", "SN-1", false, true, JobEnd::kRangeExhausted, "the MAC range is used up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provision::Job job = JobFor(DeviceType::kNvr, device.Port(), c.sn);
        job.setMac = c.setMac;
        // An end equal to begin leaves the job's range empty.
        if (c.usedUp) job.range.end = job.range.begin;
        ASSERT_NE(station.Run(job), 0u);
        ASSERT_TRUE(m_front.WaitOutcomes(1));
        // Each refusal has its own end: an empty SN with a MAC to set, and an SN-only job whose
        // range is used up.
        EXPECT_EQ(m_front.Only().end, c.end);
        ledger::AttemptFilter failed;
        failed.outcome = ledger::Outcome::kFailed;
        const std::vector<ledger::Attempt> rows = Rows(failed);
        // front() is taken as this case's row, the newest failed one, which relies on List giving
        // rows newest first.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().message, c.row);
    }
    // Neither refusal sent the device a single request, and the device has no SN.
    EXPECT_TRUE(device.RequestLog().empty());
    EXPECT_EQ(device.State().sn, "");
}

TEST_F(StationTest, AStationOfASharedRangeTakesFromItWhateverTheFormsRangeSays) {
    std::string error;
    ledger::pgtesting::PgServer* server = ledger::pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = ledger::pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    // The shared range line-1 holds 256 MACs, from 0x02AA00000000 up to 0x02AA00000100, in a fresh
    // database.
    ASSERT_EQ(ledger::pgtesting::CreateRange(connection, "line-1", 0x02AA00000000, 0x02AA00000100), "");
    // With CONNECTION and RANGE under [LEDGER], the station's MACs come from line-1.
    const ProfileEntry entries[] = {{"LEDGER", "CONNECTION", connection}, {"LEDGER", "RANGE", "line-1"}};
    ASSERT_TRUE(WriteProfileTexts(m_dir.File("Account.ini"), entries, &error)) << error;
    devsim::Device& device = StartDevice("NVR", "02:00:00:00:00:01");
    Station& station = OpenStation();
    // The form's own range is used up; the shared one is not.
    provision::Job job = JobFor(DeviceType::kNvr, device.Port(), "SN-SHARED-1");
    job.range.end = job.range.begin;
    ASSERT_NE(station.Run(job), 0u);
    ASSERT_TRUE(m_front.WaitOutcomes(1));
    const Outcome outcome = m_front.Only();
    EXPECT_EQ(outcome.end, JobEnd::kRan);
    // The first MAC of line-1, 0x02AA00000000, is 02:AA:00:00:00:00 in upper-case hex, and that is
    // what the device holds.
    EXPECT_EQ(MacToUpperHex(outcome.macSent), "02:AA:00:00:00:00");
    EXPECT_EQ(DeviceMac(device), "02:AA:00:00:00:00");
}

// MACs in doubt made by a run before, and Account.ini's begin left behind
// on used MACs (a power cut after the take), as the ledger has them.
class StationAfterACrashTest : public StationTest {
protected:
    // Takes `count` MACs from kFirst for the device at `port` and stores
    // each with `outcome`.
    std::vector<MacAddress> Take(int count, ledger::Outcome outcome, int port = 0, const char* type = "NVR") {
        // Opens the station's ledger file on its own. A port of 0 leaves the reservations with an
        // empty DeviceRef, so no device is noted.
        auto store = ledger::OpenSqliteLedger(ledger::LedgerPathBeside(m_dir.File("Account.ini")));
        EXPECT_TRUE(store.Ok());
        ledger::DeviceRef device;
        if (port > 0) {
            device.deviceType = type;
            device.address = "127.0.0.1";
            device.port = port;
        }
        // Each call asks from kFirst, and the ledger hands out the next MACs not yet taken, so
        // successive calls carry on where the last one stopped.
        auto taken = store.Value()->TakeMacs({kFirst, MacFromNumber(MacToNumber(kFirst) + 256)}, count, device);
        EXPECT_TRUE(taken.Ok());
        std::vector<MacAddress> macs;
        for (const ledger::Reservation& r : taken.Value().taken) {
            ledger::OutcomeUpdate update;
            update.outcome = outcome;
            EXPECT_TRUE(store.Value()->SetOutcome(r.id, update).Ok());
            macs.push_back(r.mac);
        }
        return macs;
    }
    // The same begin as JobFor's range, 00:11:22:33:00:00.
    static constexpr MacAddress kFirst{{0, 0x11, 0x22, 0x33, 0, 0}};
};

TEST_F(StationAfterACrashTest, TheBeginIsMovedPastTheMacsTheLedgerHasUsedAtStart) {
    // Account.ini's range ends at kFirst + 16 and begins at kFirst, as if a run had stopped right
    // after taking MACs.
    ASSERT_TRUE(StoreSettingsAtClose(m_dir.File("Account.ini"), 0, "", "", "", MacFromNumber(MacToNumber(kFirst) + 16)));
    ASSERT_TRUE(StoreBeginMac(m_dir.File("Account.ini"), kFirst));
    // These are kFirst and kFirst + 1; the next two calls take kFirst + 2 and kFirst + 3.
    Take(2, ledger::Outcome::kWritten);
    Take(1, ledger::Outcome::kInDoubt);
    Take(1, ledger::Outcome::kFailed);  // free again: the begin stops here
    OpenStation();
    // Two written MACs and one in doubt count as used, so the begin moves from kFirst past three
    // MACs to kFirst + 3, the failed one.
    EXPECT_EQ(LoadAccountSettings(m_dir.File("Account.ini")).macBegin, MacFromNumber(MacToNumber(kFirst) + 3));
}

TEST_F(StationAfterACrashTest, SettlingByReadingDecidesEachMacInDoubtByWhatItsDeviceHolds) {
    // held is kFirst, the first MAC the ledger hands out, and the NVR started here already holds
    // it.
    const MacAddress held = MacFromNumber(MacToNumber(kFirst) + 0);
    devsim::Device& holds = StartDevice("NVR", MacToUpperHex(held));
    devsim::Device& other = StartDevice("IPC", "02:00:00:00:00:09");
    Take(1, ledger::Outcome::kInDoubt, holds.Port());
    // The next MAC, kFirst + 1, is noted for the IPC, which holds 02:00:00:00:00:09 instead.
    const MacAddress freed = Take(1, ledger::Outcome::kInDoubt, other.Port(), "IPC").at(0);
    // Where nothing listens now: its MAC stays in doubt, and the reading says why.
    devsim::testing::RefusingPort gone;
    const MacAddress unread = Take(1, ledger::Outcome::kInDoubt, gone.Port(), "IPC").at(0);
    Station& station = OpenStation();
    const ReadCredentials credentials{"admin", "secret", {2000, 5000}};
    // Every in-doubt row is read with the same credentials.
    auto findings = station.SettleByReading([&](const Attempt&) { return credentials; }, true);
    ASSERT_TRUE(findings.Ok()) << findings.Error().message;
    ASSERT_EQ(findings.Value().size(), 3u);
    std::map<uint64_t, std::optional<Resolution>> decided;
    for (const InDoubtFinding& finding : findings.Value()) {
        // The MAC noted for the closed port is the only one whose device cannot be read.
        const bool reachable = *finding.row.mac != unread;
        EXPECT_EQ(finding.read, reachable) << finding.reading.why.en;
        EXPECT_TRUE(finding.notRecorded.empty()) << finding.notRecorded;
        decided[MacToNumber(*finding.row.mac)] = finding.decision;
        if (!reachable) {
            EXPECT_EQ(finding.reading.cause, Cause::kConnectionRefused);
            EXPECT_NE(finding.reading.why.en.find("connection refused by 127.0.0.1:" + std::to_string(gone.Port())),
                      std::string::npos)
                << finding.reading.why.en;
        }
    }
    // A MAC its device holds is decided written, a MAC whose device holds another is decided free,
    // and the unread one is left undecided.
    EXPECT_EQ(decided[MacToNumber(held)], Resolution::kWritten);
    EXPECT_EQ(decided[MacToNumber(freed)], Resolution::kFree);
    EXPECT_EQ(decided[MacToNumber(unread)], std::nullopt);
    ledger::AttemptFilter inDoubt;
    inDoubt.outcome = ledger::Outcome::kInDoubt;
    // Only the unread MAC is still in doubt in the ledger afterwards.
    const std::vector<Attempt> left = Rows(inDoubt);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(*left.front().mac, unread);
    // Nothing was written to either device.
    EXPECT_EQ(DeviceMac(holds), MacToUpperHex(held));
    EXPECT_EQ(DeviceMac(other), "02:00:00:00:00:09");
}

}  // namespace
}  // namespace korvo::station
