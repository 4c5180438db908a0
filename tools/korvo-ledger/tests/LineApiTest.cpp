// The page's figures against ledgers whose right figures are known: each
// case makes its rows through the ledger's own calls, as presses make them,
// and reads the summary the page shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include <korvo/ledger/testing/LedgerTestSupport.h>

#include "../LineApi.h"
#include "../LineFailures.h"

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using namespace std::chrono;

// 2026-12-12 08:00 UTC: 16:00 in Shanghai, whose day began 2026-12-11 16:00 UTC.
const system_clock::time_point kNow = sys_days{year{2026} / 12 / 12} + hours{8};

// One thing a press (or a batch) leaves in the ledger.
struct Step {
    enum Kind { kWritten, kMacFailed, kPressFailed, kSnWritten, kSnFailed, kGivenBack, kInDoubt };
    Step(Kind k, minutes b, std::string a, std::string m, std::string s = "a", std::string r = "")
        : kind(k), before(b), address(std::move(a)), message(std::move(m)), station(std::move(s)), reportedMac(std::move(r)) {}

    Kind kind;
    minutes before;           // how long before kNow
    std::string address;      // the device; empty for a batch's block
    std::string message;      // of a failure
    std::string station;
    std::string reportedMac;  // the MAC the device reported, which names it lastingly
};

struct Figures {
    int64_t macsToday, failed, inDoubt, left, size;
    std::map<std::string, int64_t> causes;  // devices by cause
};

struct Case {
    Case(const char* n, std::vector<Step> s, Figures w, const char* zone = "UTC", bool next = false)
        : name(n), steps(std::move(s)), want(std::move(w)), timeZone(zone), fromIsNext(next) {}

    const char* name;
    std::vector<Step> steps;
    Figures want;
    const char* timeZone;
    bool fromIsNext;  // the range's FROM is the next MAC, as Account.ini's begin
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr uint64_t kFrom = 0x001122000100, kEnd = 0x001122000200;  // 256 MACs

class LineApiTest : public ::testing::TestWithParam<Case> {
protected:
    void Make(const std::vector<Step>& steps) {
        auto clock = std::make_shared<system_clock::time_point>(kNow);
        std::map<std::string, std::unique_ptr<LedgerStore>> stores;
        for (const Step& step : steps) {
            *clock = kNow - step.before;
            auto& store = stores[step.station];
            if (!store) {
                LedgerOptions options = TestOptions(step.station);
                options.clock = [clock] { return *clock; };
                store = OpenOrFail(m_path, options);
                ASSERT_TRUE(store);
            }
            DeviceRef device;
            if (!step.address.empty()) {
                device = Nvr(step.address, 80);
                device.reportedMac = ParseMacText(step.reportedMac);
            }
            OutcomeUpdate update;
            update.message = step.message;
            switch (step.kind) {
            case Step::kWritten:
            case Step::kMacFailed:
            case Step::kInDoubt:
            case Step::kGivenBack: {
                const Reservation taken = TakeOne(*store, kFrom, kEnd, device);
                update.outcome = step.kind == Step::kWritten    ? Outcome::kWritten
                                 : step.kind == Step::kInDoubt ? Outcome::kInDoubt
                                                                : Outcome::kFailed;
                ASSERT_TRUE(store->SetOutcome(taken.id, update).Ok());
                break;
            }
            case Step::kPressFailed:
                ASSERT_TRUE(store->RecordFailedPress(device, Item::kMac, "", step.message).Ok());
                break;
            case Step::kSnWritten:
            case Step::kSnFailed:
                ASSERT_TRUE(store->RecordSn(device, "SN-" + step.address,
                                            std::nullopt, step.kind == Step::kSnWritten ? Outcome::kWritten : Outcome::kFailed,
                                            step.message)
                                .Ok());
                break;
            }
        }
    }

    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

TEST_P(LineApiTest, TheSummaryShowsTheFiguresASupervisorMeans) {
    const Case& c = GetParam();
    Make(c.steps);
    setenv("TZ", c.timeZone, 1);
    tzset();
    // The range as Account.ini holds it after the writes: its begin past the highest MAC used.
    const uint64_t used = c.fromIsNext ? kFrom + 8 : kFrom;
    LineApi api(LineApiOptions{m_path, "", MacFromNumber(used), MacFromNumber(kEnd), c.fromIsNext, [] { return kNow; }});
    const ApiAnswer answer = api.Summary();
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    const Json& s = answer.body;
    EXPECT_EQ(s["line"]["macs_written_today"], c.want.macsToday) << s.dump(1);
    EXPECT_EQ(s["line"]["failed_today"], c.want.failed) << s.dump(1);
    EXPECT_EQ(s["line"]["in_doubt"], c.want.inDoubt);
    EXPECT_EQ(s["range"]["left"], c.want.left);
    EXPECT_EQ(s["range"]["size"], c.want.size);
    std::map<std::string, int64_t> causes;
    for (const Json& group : s["failures"]) {
        causes[group["cause"].get<std::string>()] = group["devices"].get<int64_t>();
        EXPECT_FALSE(group["examples"].empty());
        EXPECT_LE(group["examples"].size(), kFailureExamples);
    }
    EXPECT_EQ(causes, c.want.causes) << s["failures"].dump(1);
    int64_t byStations = 0;
    for (const Json& station : s["stations"]) byStations += station["failed_today"].get<int64_t>();
    EXPECT_EQ(byStations, c.want.failed);
}

const std::string kSilent = "no answer from 10.0.0.1:80 within 5 s";

INSTANTIATE_TEST_SUITE_P(
    KnownLedgers, LineApiTest,
    ::testing::Values(
        // Ten devices that all ended written: three silent at first and
        // retried, a batch's MACs given back, a cancelled press.
        Case{"rack_all_ok_after_retries",
             {{Step::kPressFailed, minutes{60}, "10.0.0.1", kSilent},
              {Step::kPressFailed, minutes{59}, "10.0.0.1", kSilent},
              {Step::kPressFailed, minutes{60}, "10.0.0.2", "no answer from 10.0.0.2:80 within 5 s"},
              {Step::kPressFailed, minutes{60}, "10.0.0.3", "connection refused by 10.0.0.3:80"},
              {Step::kWritten, minutes{50}, "10.0.0.1", "Setting Success"},
              {Step::kWritten, minutes{50}, "10.0.0.2", "Setting Success"},
              {Step::kWritten, minutes{50}, "10.0.0.3", "Setting Success"},
              {Step::kPressFailed, minutes{45}, "10.0.0.4", "cancelled"},
              {Step::kWritten, minutes{40}, "10.0.0.4", "Setting Success"},
              {Step::kGivenBack, minutes{30}, "", "taken ahead for a batch and not used"},
              {Step::kGivenBack, minutes{30}, "", "taken ahead for a batch and not used"}},
             Figures{4, 0, 0, 252, 256, {}}},
        // One device of each cause; the silent one tried three times, the
        // SN refused after its MAC was written.
        Case{"rack_with_a_failure_of_each_cause",
             {{Step::kPressFailed, minutes{30}, "10.0.0.1", kSilent},
              {Step::kPressFailed, minutes{20}, "10.0.0.1", kSilent},
              {Step::kPressFailed, minutes{10}, "10.0.0.1", kSilent},
              {Step::kPressFailed, minutes{30}, "10.0.0.2", "login refused: user name or password"},
              {Step::kPressFailed, minutes{30}, "10.0.0.3", "10.0.0.3:80 answered, but not as this type of device (wrong device type?)"},
              {Step::kPressFailed, minutes{30}, "10.0.0.4", "connection refused by 10.0.0.4:80"},
              {Step::kMacFailed, minutes{30}, "10.0.0.5", "the device refused the MAC"},
              {Step::kWritten, minutes{30}, "10.0.0.6", "Setting Success"},
              {Step::kSnFailed, minutes{29}, "10.0.0.6", "Setting failure"},
              {Step::kWritten, minutes{30}, "10.0.0.7", "Setting Success"},
              {Step::kInDoubt, minutes{30}, "10.0.0.8", "in doubt: the write was cut off"}},
             Figures{2, 6, 1, 253, 256,
                     {{"no answer", 1}, {"login refused", 1}, {"wrong device type", 1}, {"unreachable", 1},
                      {"MAC refused", 1}, {"SN refused", 1}}}},
        // One address, one device after another, told apart by the MAC
        // each reports: the first refused and then written (no failure),
        // the next two refused (two devices). Another station's device at
        // the same address is its own.
        Case{"devices_at_one_address_are_told_apart_by_the_mac_they_report",
             {{Step::kMacFailed, minutes{30}, "10.0.0.1", "the device refused the MAC", "a", "00:AA:00:00:00:01"},
              {Step::kWritten, minutes{25}, "10.0.0.1", "Setting Success", "a", "00:AA:00:00:00:01"},
              {Step::kMacFailed, minutes{20}, "10.0.0.1", "the device refused the MAC", "a", "00:AA:00:00:00:02"},
              {Step::kMacFailed, minutes{10}, "10.0.0.1", "the device refused the MAC", "a", "00:AA:00:00:00:03"},
              {Step::kMacFailed, minutes{5}, "10.0.0.1", "the device refused the MAC", "a", "00:AA:00:00:00:03"},
              {Step::kPressFailed, minutes{5}, "10.0.0.1", kSilent, "b"}},
             Figures{1, 3, 0, 255, 256, {{"MAC refused", 2}, {"no answer", 1}}}},
        // "Today" is the line's day: in Shanghai it began at 16:00 UTC the
        // day before (16 hours ago), so 17 hours ago is yesterday there and
        // 15 hours ago today; in UTC both are yesterday.
        Case{"today_is_the_day_of_the_lines_time_zone",
             {{Step::kWritten, hours{17}, "10.0.0.1", "Setting Success"},
              {Step::kPressFailed, hours{17}, "10.0.0.2", kSilent},
              {Step::kWritten, hours{15}, "10.0.0.3", "Setting Success"},
              {Step::kPressFailed, hours{15}, "10.0.0.4", kSilent}},
             Figures{1, 1, 0, 254, 256, {{"no answer", 1}}}, "Asia/Shanghai"},
        Case{"today_in_utc_holds_neither",
             {{Step::kWritten, hours{17}, "10.0.0.1", "Setting Success"},
              {Step::kPressFailed, hours{17}, "10.0.0.2", kSilent}},
             Figures{0, 0, 0, 255, 256, {}}, "UTC"},
        // Account.ini's begin has moved past the MACs used: the range's
        // size still counts them, as its left counts what is not used.
        Case{"the_range_counts_the_macs_before_the_next_one",
             {{Step::kWritten, minutes{5}, "10.0.0.1", "Setting Success"},
              {Step::kWritten, minutes{5}, "10.0.0.2", "Setting Success"},
              {Step::kInDoubt, minutes{5}, "10.0.0.3", "in doubt"},
              {Step::kGivenBack, minutes{5}, "", "taken ahead for a batch and not used"}},
             // Used: MACs 0x100, 0x101, 0x102 (0x103 given back and free);
             // the begin stands at 0x108 of 256.
             Figures{2, 0, 1, 248, 251, {}}, "UTC", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The summaries after the first read only the day's latest rows: what a
// press changes still shows in the next one.
TEST(LineApiRefreshTest, EachSummarySeesThePressesSinceTheOneBefore) {
    TempDir dir;
    const std::string path = dir.File("KorvoLedger.db");
    auto clock = std::make_shared<system_clock::time_point>(kNow);
    LedgerOptions options = TestOptions("a");
    options.clock = [clock] { return *clock; };
    auto store = OpenOrFail(path, options);
    ASSERT_TRUE(store);
    setenv("TZ", "UTC", 1);
    tzset();
    LineApi api(LineApiOptions{path, "", MacFromNumber(kFrom), MacFromNumber(kEnd), false, [clock] { return *clock; }});
    auto failed = [&] { return api.Summary().body["line"]["failed_today"].get<int64_t>(); };

    ASSERT_TRUE(store->RecordFailedPress(Nvr("10.0.0.1", 80), Item::kMac, "", "connection refused by 10.0.0.1:80").Ok());
    EXPECT_EQ(failed(), 1);
    *clock += minutes{1};
    Settle(*store, TakeOne(*store, kFrom, kEnd, Nvr("10.0.0.1", 80)).id, Outcome::kWritten);
    ASSERT_TRUE(store->RecordFailedPress(Nvr("10.0.0.2", 80), Item::kMac, "", "connection refused by 10.0.0.2:80").Ok());
    ASSERT_TRUE(store->RecordFailedPress(Nvr("10.0.0.3", 80), Item::kMac, "", "connection refused by 10.0.0.3:80").Ok());
    *clock += minutes{1};
    EXPECT_EQ(failed(), 2) << "10.0.0.1 got through; 10.0.0.2 and 10.0.0.3 did not";
    *clock += minutes{30};
    Settle(*store, TakeOne(*store, kFrom, kEnd, Nvr("10.0.0.2", 80)).id, Outcome::kWritten);
    *clock += minutes{1};
    EXPECT_EQ(failed(), 1);
}

TEST(LineFailuresTest, EachStoredMessageHasItsCause) {
    struct Row {
        Item item;
        Outcome outcome;
        const char* message;
        std::optional<FailureKind> kind;
    } rows[] = {
        {Item::kMac, Outcome::kFailed, "connection refused by 10.0.0.1:80", FailureKind::kUnreachable},
        {Item::kMac, Outcome::kFailed, "name not resolved: cam.local", FailureKind::kUnreachable},
        {Item::kMac, Outcome::kFailed, "no answer from 10.0.0.1:80 within 5 s", FailureKind::kNoAnswer},
        {Item::kMac, Outcome::kFailed, "login refused: user name or password", FailureKind::kLoginRefused},
        {Item::kMac, Outcome::kFailed, "the login to 10.0.0.1:80 failed", FailureKind::kLoginFailed},
        {Item::kMac, Outcome::kFailed, "10.0.0.1:80 answered, but not as this type of device (wrong device type?)",
         FailureKind::kWrongDeviceType},
        {Item::kMac, Outcome::kFailed, "the device refused the MAC", FailureKind::kMacRefused},
        {Item::kMac, Outcome::kFailed, "Setting failure", FailureKind::kMacRefused},
        {Item::kSn, Outcome::kFailed, "Setting failure", FailureKind::kSnRefused},
        {Item::kSn, Outcome::kFailed, "the device refused the SN", FailureKind::kSnRefused},
        {Item::kSn, Outcome::kFailed, "the SN is too long", FailureKind::kSnNotValid},
        {Item::kMac, Outcome::kFailed, "the MAC range is used up", FailureKind::kRangeUsedUp},
        {Item::kMac, Outcome::kFailed, "HTTP 500 from 10.0.0.1:80", FailureKind::kOther},
        {Item::kMac, Outcome::kFailed, "taken ahead for a batch and not used", std::nullopt},
        {Item::kMac, Outcome::kFailed, "cancelled before it was sent", std::nullopt},
        {Item::kMac, Outcome::kWritten, "Setting Success", std::nullopt},
        {Item::kMac, Outcome::kInDoubt, "no answer from 10.0.0.1:80 within 5 s", std::nullopt},
    };
    for (const Row& r : rows) {
        Attempt row;
        row.item = r.item;
        row.outcome = r.outcome;
        row.message = r.message;
        EXPECT_EQ(FailureKindOf(row), r.kind) << r.message;
    }
}

}  // namespace
}  // namespace korvo::ledger
