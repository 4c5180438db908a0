/*
 * Tests the MAC source that hands out MACs from a range, records every attempt in a ledger file
 * beside Account.ini, and keeps the begin and count in Account.ini in step with what was kept.
 * Each test points the settings path into a private folder, so both Account.ini and the SQLite
 * ledger derived from it live there. The source opens its ledger through a callable, so it can try
 * the file again on a later call. Take, Keep, GiveBack, Doubt, Claim, Decline and Settle all write
 * to that one file. Rows reads it back through a separate connection, newest row first.
 */
#include <korvo/ledger/LedgerMacSource.h>

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include <korvo/ledger/testing/LedgerTestSupport.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Ipv4.h>
#include <korvo/core/SettingsPath.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::WriteFile;

// The port is given as text here, while the ledger row stores it as the number 8080, as the first
// test checks.
DeviceIdentity NvrAt(const char* address, const char* reportedMac = "") {
    DeviceIdentity device;
    device.deviceType = DeviceType::kNvr;
    device.address = ParseIpv4(address);
    device.port = "8080";
    device.reportedMac = reportedMac;
    device.reportedName = "nvr";
    return device;
}

class LedgerMacSourceTest : public ::testing::Test {
protected:
    // Setting the override before any member call matters: LoadAccountSettings and the ledger path
    // both depend on it. TearDown clears it, so later tests see the default path again.
    void SetUp() override { SetSettingsPathOverride(m_settingsPath); }
    void TearDown() override { SetSettingsPathOverride({}); }

    // The count text "10" is what Keep turns into "9" once one MAC of the range has been kept.
    MacRange Range(uint64_t begin, uint64_t end) { return MacRange{Mac(begin), Mac(end), "10"}; }
    // Each call opens a fresh connection under the station name "reader", so it sees whatever the
    // source has committed by then.
    std::vector<Attempt> Rows(AttemptFilter filter = {}) {
        auto store = OpenOrFail(m_ledgerPath, TestOptions("reader"));
        if (!store) return {};
        auto rows = store->List(filter);
        EXPECT_TRUE(rows.Ok());
        return rows ? rows.Value() : std::vector<Attempt>{};
    }

    TempDir m_dir;
    std::string m_settingsPath = m_dir.File("Account.ini");
    std::string m_ledgerPath = LedgerPathBeside(m_settingsPath);
    IniMacSource m_ini;
    // m_ini is declared before m_source, which is handed it at construction, so that member order
    // must stay.
    LedgerMacSource m_source{[this] { return OpenSqliteLedger(m_ledgerPath, TestOptions()); }, m_ini};
};

TEST_F(LedgerMacSourceTest, KeepsInTheLedgerAndInAccountIniGivesBackInTheLedgerOnly) {
    const MacTake refused = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.1", "00:00:00:00:00:A1"));
    ASSERT_EQ(refused.status, TakeStatus::kTaken) << refused.error;
    EXPECT_EQ(refused.mac, Mac(0x10));
    // A refused MAC is recorded as a failed row in the ledger only, and Account.ini keeps its
    // empty begin.
    m_source.GiveBack(refused, "the device did not take the MAC command", false);
    EXPECT_EQ(LoadAccountSettings(m_settingsPath).macBegin, MacAddress{});  // untouched

    const MacTake accepted = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.2"));
    ASSERT_EQ(accepted.status, TakeStatus::kTaken);
    EXPECT_EQ(accepted.mac, Mac(0x10));  // the failure did not use it up
    const KeepResult kept = m_source.Keep(accepted, {true});
    EXPECT_TRUE(kept.stored) << kept.error;
    EXPECT_EQ(kept.nextBegin, Mac(0x11));
    // The count text drops from "10" to "9", and the begin moves one past the kept MAC.
    EXPECT_EQ(kept.count, "9");
    const AccountSettings settings = LoadAccountSettings(m_settingsPath);
    EXPECT_EQ(settings.macBegin, Mac(0x11));
    EXPECT_EQ(settings.macCount, "9");

    // Rows come newest first: index 0 is the kept press and index 1 the given-back one.
    const std::vector<Attempt> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].outcome, Outcome::kWritten);
    EXPECT_EQ(rows[0].device.address, "10.0.0.2");
    EXPECT_EQ(rows[0].device.deviceType, "NVR");
    EXPECT_EQ(rows[0].device.port, 8080);
    EXPECT_EQ(rows[1].outcome, Outcome::kFailed);
    EXPECT_EQ(rows[1].message, "the device did not take the MAC command");
    // The reported MAC text is stored parsed, so it compares equal to Mac(0xA1).
    EXPECT_EQ(rows[1].device.reportedMac, Mac(0xA1));
    EXPECT_EQ(rows[1].device.name, "nvr");
}

TEST_F(LedgerMacSourceTest, ARangeMovedBackByHandSkipsUsedMacsAndTellsThemOnce) {
    for (int i = 0; i < 3; ++i) {
        // The begin advances by one each round, so 0x10, 0x11 and 0x12 all end up written.
        const MacTake take = m_source.Take(Range(0x10 + i, 0x20), NvrAt("10.0.0.1"));
        ASSERT_EQ(take.status, TakeStatus::kTaken);
        m_source.Keep(take, {false});
    }
    // The operator unlocks the range and types the old begin again.
    const MacTake take = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.9"));
    ASSERT_EQ(take.status, TakeStatus::kTaken);
    // Typing 0x10 again lands on the three written MACs, so all three are skipped and 0x13 is
    // taken.
    EXPECT_EQ(take.mac, Mac(0x13));
    ASSERT_EQ(take.skipped.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(take.skipped[i].mac, Mac(0x10 + i));
        EXPECT_EQ(take.skipped[i].because, UsedBy::kWritten);
        EXPECT_FALSE(take.skipped[i].since.empty());
    }
    EXPECT_EQ(m_source.Keep(take, {false}).nextBegin, Mac(0x14));

    // Nothing left after skipping: the range is exhausted, nothing is taken.
    const MacTake none = m_source.Take(Range(0x10, 0x14), NvrAt("10.0.0.9"));
    // Range 0x10 to 0x14 holds four MACs, now all written, so each is reported as skipped and
    // nothing is handed out.
    EXPECT_EQ(none.status, TakeStatus::kExhausted);
    EXPECT_EQ(none.skipped.size(), 4u);
}

TEST_F(LedgerMacSourceTest, AnUnusableLedgerHandsOutNothingAndIsTriedAgainAtTheNextTake) {
    // A kilobyte of 'x' is no SQLite database, so the open fails and Take reports the ledger as
    // unavailable.
    WriteFile(m_ledgerPath, std::string(1024, 'x'));
    const MacTake take = m_source.Take(Range(1, 9), NvrAt("10.0.0.1"));
    EXPECT_EQ(take.status, TakeStatus::kUnavailable);
    EXPECT_NE(take.error.find("is not a Korvo ledger"), std::string::npos) << take.error;
    EXPECT_EQ(take.error.find('\n'), std::string::npos);
    // SN-only jobs go on, unguarded as before there was a ledger.
    EXPECT_FALSE(m_source.FindOnOtherDevice("SN-1", NvrAt("10.0.0.1")));
    // Without a usable ledger, Claim returns 0 as its claim id, and the SN job carries on.
    EXPECT_EQ(m_source.Claim("SN-1", NvrAt("10.0.0.1"), ""), 0u);
    m_source.RecordFailedPress(NvrAt("10.0.0.1"), FailedPress{true, "", "connection refused"});

    // Once the bad file is gone, the next Take calls the opener again and gets a fresh ledger.
    std::remove(m_ledgerPath.c_str());
    const MacTake again = m_source.Take(Range(1, 9), NvrAt("10.0.0.1"));
    EXPECT_EQ(again.status, TakeStatus::kTaken) << again.error;
    EXPECT_EQ(Rows().size(), 1u);  // nothing was recorded while it could not be used
}

TEST_F(LedgerMacSourceTest, AnSnIsFoundOnAnotherDeviceOnlyAndItsClaimIsSettledWithItsNote) {
    const MacTake take = m_source.Take(Range(1, 9), NvrAt("10.0.0.1", "00:00:00:00:00:A1"));
    const uint64_t first = m_source.Claim("SN-1", NvrAt("10.0.0.1", "00:00:00:00:00:A1"), "");
    ASSERT_NE(first, 0u);
    m_source.Keep(take, {false});
    m_source.Settle(first, SnSettlement{true, take.mac, "", false, ""});

    // All cases use the same address, so the address does not decide. A device counts as the same
    // one when its reported MAC matches either the MAC it reported at the claim or the MAC written
    // in that press; only B2 matches neither.
    struct Case {
        const char* what;
        const char* reportedMac;
        bool onAnother;
    } cases[] = {
        {"rework, by the MAC it reported before", "00:00:00:00:00:A1", false},
        {"rework, by the MAC written in that press", "00:00:00:00:00:01", false},
        {"another device", "00:00:00:00:00:B2", true},
    };
    for (const Case& c : cases) {
        const std::optional<EarlierSn> earlier = m_source.FindOnOtherDevice("SN-1", NvrAt("10.0.0.1", c.reportedMac));
        ASSERT_EQ(earlier.has_value(), c.onAnother) << c.what;
        if (earlier) {
            EXPECT_TRUE(earlier->written);
            // The earlier address is given with its port, as host:port.
            EXPECT_EQ(earlier->address, "10.0.0.1:8080");
            EXPECT_EQ(earlier->reportedMac, "00:00:00:00:00:A1");
        }
    }
    m_source.Decline("SN-1", NvrAt("10.0.0.2", "00:00:00:00:00:B2"), "declined by the operator");
    // The operator's note goes on the claim and again on the settlement. The stored message joins
    // the note and "Setting failure" with "; ".
    const uint64_t second = m_source.Claim("SN-1", NvrAt("10.0.0.3", "00:00:00:00:00:C3"), "the operator confirmed it");
    m_source.Settle(second, SnSettlement{false, std::nullopt, "the operator confirmed it", false, ""});

    AttemptFilter snRows;
    snRows.sn = "SN-1";
    const std::vector<Attempt> rows = Rows(snRows);
    // Newest first: the failed second claim, the decline, then the first claim that was written.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].outcome, Outcome::kFailed);
    EXPECT_EQ(rows[0].message, "the operator confirmed it; Setting failure");
    EXPECT_EQ(rows[1].outcome, Outcome::kSkipped);
    EXPECT_EQ(rows[1].message, "declined by the operator");
    EXPECT_EQ(rows[2].outcome, Outcome::kWritten);
    EXPECT_EQ(rows[2].mac, Mac(1));  // the MAC of the same press
}

TEST_F(LedgerMacSourceTest, DoubtReworkAndFailedPressesAreRecorded) {
    // A write cut off: in doubt, never handed out again, and the form moves on.
    const MacTake cut = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.1"));
    // Doubt moves the begin on just as Keep does, but it stores the row as in doubt.
    const KeepResult doubted = m_source.Doubt(cut, {false}, "in doubt: cut off");
    EXPECT_TRUE(doubted.stored) << doubted.error;
    EXPECT_EQ(doubted.nextBegin, Mac(0x11));
    // 0x10 is in doubt, so it is never handed out again and the next take gets 0x11.
    EXPECT_EQ(m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.2")).mac, Mac(0x11));
    const std::vector<Attempt> inDoubt = m_source.InDoubt();
    ASSERT_EQ(inDoubt.size(), 1u);
    EXPECT_EQ(inDoubt[0].mac, Mac(0x10));
    EXPECT_EQ(inDoubt[0].message, "in doubt: cut off");

    // Rework: only a MAC written through the ledger is found, and replacing
    // it leaves a note on its row while it stays used.
    const MacTake written = m_source.Take(Range(0x20, 0x30), NvrAt("10.0.0.3"));
    m_source.Keep(written, {false});
    EXPECT_FALSE(m_source.FindWritten(Mac(0x10)));  // in doubt, not written
    const std::optional<WrittenMac> held = m_source.FindWritten(Mac(0x20));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->address, "10.0.0.3:8080");
    // The note goes into the row's message, and the row keeps its written outcome, so the MAC
    // stays used.
    m_source.NoteReplaced(*held, Mac(0x21));
    AttemptFilter byMac;
    byMac.mac = Mac(0x20);
    const std::vector<Attempt> rows = Rows(byMac);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, Outcome::kWritten);
    EXPECT_NE(rows[0].message.find("replaced on its device by 00:00:00:00:00:21"), std::string::npos)
        << rows[0].message;

    // Another station's row gets no note from this one (a shared ledger
    // numbers it as the server does, not as this station's own ledger).
    {
        // A second station writes 0x30 to the same file, so the source finds a row it did not
        // make.
        auto other = OpenOrFail(m_ledgerPath, TestOptions("station-b"));
        ASSERT_TRUE(other);
        Settle(*other, TakeOne(*other, 0x30, 0x40).id, Outcome::kWritten);
    }
    const std::optional<WrittenMac> theirs = m_source.FindWritten(Mac(0x30));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->station, "station-b");
    // The note is refused for another station's row, so its message stays as Settle wrote it.
    m_source.NoteReplaced(*theirs, Mac(0x31));
    byMac.mac = Mac(0x30);
    const std::vector<Attempt> theirRows = Rows(byMac);
    ASSERT_EQ(theirRows.size(), 1u);
    EXPECT_EQ(theirRows[0].message, "Setting Success");

    // A press that failed before it took anything leaves a row with its cause.
    m_source.RecordFailedPress(NvrAt("10.0.0.9"), FailedPress{false, "SN-9", "connection refused by 10.0.0.9:8080"});
    AttemptFilter failed;
    failed.address = "10.0.0.9";
    const std::vector<Attempt> failures = Rows(failed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].item, Item::kSn);
    EXPECT_EQ(failures[0].sn, "SN-9");
    EXPECT_EQ(failures[0].outcome, Outcome::kFailed);
    EXPECT_EQ(failures[0].message, "connection refused by 10.0.0.9:8080");
}

// Jobs at once hand their writes in together; each learns its own result.
TEST_F(LedgerMacSourceTest, WritesOfManyJobsAtOnceEachGetTheirOwnResult) {
    constexpr int kJobs = 16;
    std::vector<MacTake> takes;
    // The takes run one after another before any thread starts, so the 16 jobs hold distinct MACs,
    // 0x10 to 0x1F.
    for (int i = 0; i < kJobs; ++i) {
        takes.push_back(m_source.Take(Range(0x10, 0x40), NvrAt(("10.0.1." + std::to_string(i + 1)).c_str())));
        ASSERT_EQ(takes.back().status, TakeStatus::kTaken) << takes.back().error;
    }
    // Every thread waits at the latch, so the Claim, GiveBack, Keep and Settle calls of all jobs
    // overlap.
    std::latch start(kJobs);
    std::vector<KeepResult> kept(kJobs);
    std::vector<uint64_t> claims(kJobs);
    std::vector<std::thread> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.emplace_back([&, i] {
            start.arrive_and_wait();
            claims[size_t(i)] = m_source.Claim("SN-" + std::to_string(i), NvrAt("10.0.1.1"), "");
            // Jobs 0, 4, 8 and 12 give their MAC back first. Their later Keep must then report
            // nothing stored.
            if (i % 4 == 0) m_source.GiveBack(takes[size_t(i)], "refused", false);
            // Kept after it was given back: refused, and only this one.
            kept[size_t(i)] = m_source.Keep(takes[size_t(i)], {false});
            m_source.Settle(claims[size_t(i)], SnSettlement{true, std::nullopt, "", false, ""});
        });
    }
    for (std::thread& job : jobs) job.join();

    std::set<uint64_t> ids(claims.begin(), claims.end());
    // 16 distinct, non-zero claim ids mean no two concurrent claims received the same row.
    EXPECT_EQ(ids.size(), size_t(kJobs));
    EXPECT_FALSE(ids.count(0));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(kept[size_t(i)].stored, i % 4 != 0) << i << kept[size_t(i)].error;
    int written = 0, failed = 0, sns = 0;
    for (const Attempt& row : Rows()) {
        if (row.item == Item::kSn) {
            sns += row.outcome == Outcome::kWritten;
        } else {
            written += row.outcome == Outcome::kWritten;
            failed += row.outcome == Outcome::kFailed;
        }
    }
    // 16 jobs minus the 4 that gave back leaves 12 written MAC rows, with 4 failed, and all 16 SN
    // rows are written.
    EXPECT_EQ(written, kJobs - kJobs / 4);
    EXPECT_EQ(failed, kJobs / 4);
    EXPECT_EQ(sns, kJobs);
}

}  // namespace
}  // namespace korvo::ledger
