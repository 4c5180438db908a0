// Labels after writes: a small batch against emulated devices and an
// emulated label printer. Each unit the device took gets one label that
// holds exactly the ledger's MAC and SN; a failed write gets none.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <korvo/core/Profile.h>
#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/DeviceLibrary.h>
#include <korvo/station/Station.h>

namespace korvo::station {
namespace {

using namespace std::chrono_literals;

// Stands in for the operator's side. It keeps each job's outcome by job id under a mutex, wakes
// waiters on every new outcome, answers no to both questions and collects label news.
class Front : public Listener, public Operator, public LabelListener {
public:
    // A second outcome for the same job overwrites the first, so the count that WaitOutcomes waits
    // on is a count of distinct jobs.
    void OnOutcome(const Outcome& outcome) override {
        std::lock_guard lock(m_mutex);
        m_outcomes[outcome.job] = outcome;
        m_changed.notify_all();
    }
    void OnJobNews(const JobNews&) override {}
    bool ConfirmSnOnOtherDevice(const SnQuestion&) override { return false; }
    bool ReplaceHeldMac(const ReworkQuestion&) override { return false; }
    void OnLabelNews(const LabelNews& news) override {
        std::lock_guard lock(m_mutex);
        labelNews.push_back(news);
    }
    // True once outcomes for at least count distinct jobs have come, false if that has not
    // happened within 60 seconds.
    bool WaitOutcomes(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_outcomes.size() >= count; });
    }
    Outcome OutcomeOf(JobId job) {
        std::lock_guard lock(m_mutex);
        return m_outcomes.at(job);
    }
    std::vector<LabelNews> labelNews;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<JobId, Outcome> m_outcomes;
};

// Looks for a ZPL field whose data is exactly field, escaped the way the label escapes it, between
// ^FD and ^FS. A value that only appears inside a longer field does not count.
bool Holds(const std::string& zpl, const std::string& field) {
    return zpl.find("^FD" + label::EscapeFieldData(field) + "^FS") != std::string::npos;
}

TEST(StationLabelTest, EachUnitTheDeviceTookGetsOneLabelWithTheLedgersMacAndSnAndAFailedWriteNone) {
    provision::StartLibrary();
    korvo::testing::TempDir dir;
    devsim::EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    const std::string ini = dir.File("Account.ini");
    // The station reads its printer from [LABEL]. Port 0 given to Start lets the printer listen on
    // a free port, which is read back here.
    korvo::testing::WriteFile(ini, "[LABEL]\nPRINTER=127.0.0.1\nPORT=" + std::to_string(printer.Port()) + "\n");

    struct Unit {
        const char* type;
        std::map<std::string, std::string> behaviour;
        std::string sn;
        bool labelled;
    };
    // The first three units take both MAC and SN and earn a label; the last two refuse one of the
    // writes and earn none. KV_0002^ carries a caret, ZPL's command prefix, so it is found only if
    // it is escaped the same way.
    const std::vector<Unit> units = {
        {"IPC", {}, "KV-0001", true},
        {"NVR", {}, "KV_0002^", true},
        {"DVR", {}, "KV-0003", true},
        {"NVR", {{"refuse_mac", "1"}}, "KV-0004", false},
        {"IPC", {{"refuse_sn", "1"}}, "KV-0005", false},
    };
    std::vector<std::unique_ptr<devsim::Device>> devices;
    for (size_t i = 0; i < units.size(); ++i) {
        devsim::DeviceConfig config;
        config.name = "unit" + std::to_string(i);
        config.type = units[i].type;
        config.user = "admin";
        config.password = "secret";
        // Since i is a single digit, each MAC is well formed, from 02:00:00:00:00:00 to
        // 02:00:00:00:00:04.
        config.mac = "02:00:00:00:00:0" + std::to_string(i);
        config.behaviour = units[i].behaviour;
        devices.push_back(config.type == "NVR" ? devsim::MakeNvrDevice(config, nullptr)
                                               : devsim::MakeSdkDevice(config, nullptr));
        ASSERT_TRUE(devices.back()->Start(&error)) << error;
    }

    Front front;
    StationOptions options;
    options.labels = &front;
    // front is at once the listener and the operator, and through options.labels also the label
    // listener.
    auto station = std::make_unique<Station>(ini, front, front, options);
    ASSERT_TRUE(station->OpenLedger().Ok());
    ASSERT_TRUE(station->LabelPrinterSet()) << station->LabelProblem();
    std::vector<JobId> jobs;
    for (size_t i = 0; i < units.size(); ++i) {
        DeviceRequest request;
        request.type = std::string(units[i].type) == "NVR" ? DeviceType::kNvr
                       : std::string(units[i].type) == "DVR" ? DeviceType::kDvr
                                                              : DeviceType::kIpc;
        request.address = 0x7F000001u;
        request.port = std::to_string(devices[i]->Port());
        request.user = "admin";
        request.password = "secret";
        request.sn = units[i].sn;
        request.setMac = true;
        request.setSn = true;
        // Every job names the same 256-MAC range, from 00:11:22:33:00:00 up to 00:11:22:33:01:00.
        request.range = MacRange{MacAddress{{0, 0x11, 0x22, 0x33, 0, 0}}, MacAddress{{0, 0x11, 0x22, 0x33, 1, 0}}, ""};
        const ProvisionStart start = station->Provision(request);
        ASSERT_FALSE(start.refused) << start.refused->words.en;
        jobs.push_back(start.job);
    }
    // All outcomes are awaited first, then the label queue, each with its own deadline.
    ASSERT_TRUE(front.WaitOutcomes(units.size()));
    ASSERT_TRUE(station->WaitForLabels(20s));

    const auto printed = printer.Labels();
    size_t labelled = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(units[i].sn);
        const Outcome outcome = front.OutcomeOf(jobs[i]);
        // EarnsLabel on the outcome agrees with the table, and a unit that earned no label has its
        // SN on no printed label.
        EXPECT_EQ(EarnsLabel(outcome), units[i].labelled);
        size_t withSn = 0;
        for (const auto& zpl : printed) withSn += Holds(zpl, units[i].sn) ? 1 : 0;
        if (!units[i].labelled) {
            EXPECT_EQ(withSn, 0u);
            continue;
        }
        ++labelled;
        // The ledger's unit, found by its SN, is what the label holds.
        const auto fields = station->LabelOf(units[i].sn, &error);
        ASSERT_TRUE(fields) << error;
        EXPECT_EQ(fields->sn, units[i].sn);
        // The ledger's MAC is the one the job sent, as upper-case hex, and the label must hold
        // exactly that text.
        EXPECT_EQ(fields->mac, MacToUpperHex(outcome.macSent));
        ASSERT_EQ(withSn, 1u);
        for (const auto& zpl : printed) {
            if (Holds(zpl, units[i].sn)) {
                EXPECT_TRUE(Holds(zpl, fields->mac));
                // The QR code's field data is QrText of the ledger's fields after its LA, prefix,
                // and a first print carries no COPY field.
                EXPECT_TRUE(Holds(zpl, "LA," + QrText(*fields)));
                EXPECT_FALSE(Holds(zpl, "COPY"));
            }
        }
        // There is one queue entry per MAC, already printed by the time WaitForLabels returned.
        const auto queued = station->LabelsOf(fields->mac);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued.front().state, LabelState::kPrinted);
    }
    // No label beyond one per labelled unit reached the printer.
    EXPECT_EQ(printed.size(), labelled);

    // A reprint is a copy, marked so, of the ledger's unit.
    ASSERT_TRUE(station->ReprintLabel(units[0].sn, &error)) << error;
    ASSERT_TRUE(station->WaitForLabels(20s));
    // The station's queue draining is not enough: the test also waits for the printer to have
    // received labelled + 1 labels before it reads the last one.
    ASSERT_TRUE(printer.WaitForLabels(labelled + 1, 20s));
    const std::string copy = printer.Labels().back();
    EXPECT_TRUE(Holds(copy, "COPY"));
    EXPECT_TRUE(Holds(copy, units[0].sn));
    // An SN the ledger lacks is refused, and the error names it.
    EXPECT_FALSE(station->ReprintLabel("NO-SUCH-SN", &error));
    EXPECT_NE(error.find("NO-SUCH-SN"), std::string::npos);

    // The station is destroyed before the devices stop, the same order as StationTest's TearDown.
    station.reset();
    for (auto& device : devices) device->Stop();
}

}  // namespace
}  // namespace korvo::station
