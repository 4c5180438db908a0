// MACs taken ahead in blocks: one durable take per block, a MAC given back
// goes to the next device, the rest of a block is freed at the end and the
// begin of Account.ini goes back to a MAC no device took.
#include <gtest/gtest.h>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/testing/TempDir.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/testing/LedgerTestSupport.h>
#include <korvo/station/BlockMacSource.h>
#include <korvo/station/LedgerFactory.h>

namespace korvo::station {
namespace {

constexpr MacAddress kBegin{{0, 0x11, 0x22, 0x33, 0x44, 0x00}};
constexpr MacAddress kEnd{{0, 0x11, 0x22, 0x33, 0x45, 0x00}};

class BlockMacSourceTest : public ::testing::Test {
protected:
    BlockMacSourceTest()
        : m_settings(m_dir.File("Account.ini")),
          m_ini(ProfileSync::kContentsOnly, m_settings),
          m_ledger(LedgerOpenerFor(m_settings), m_ini) {
        EXPECT_TRUE(StoreSettingsAtClose(m_settings, 0, "", "", "", kEnd));
        EXPECT_TRUE(StoreBeginMac(m_settings, kBegin));
    }
    DeviceIdentity Device(int i) {
        DeviceIdentity device;
        device.deviceType = DeviceType::kNvr;
        device.address = 0x7F000001u;
        device.port = std::to_string(8000 + i);
        return device;
    }
    std::map<uint64_t, ledger::Outcome> MacOutcomes() {
        std::map<uint64_t, ledger::Outcome> outcomes;
        EXPECT_TRUE(m_ledger.UseStore([&](ledger::LedgerStore& store) {
            auto rows = store.List({});
            ASSERT_TRUE(rows.Ok());
            for (const ledger::Attempt& row : rows.Value()) {
                // Newest first: a MAC taken again has its newest row first.
                if (row.item == ledger::Item::kMac && row.mac) outcomes.emplace(MacToNumber(*row.mac), row.outcome);
            }
        }).Ok());
        return outcomes;
    }

    korvo::testing::TempDir m_dir;
    std::string m_settings;
    IniMacSource m_ini;
    ledger::LedgerMacSource m_ledger;
    const MacRange m_range{kBegin, kEnd, "100"};
};

TEST_F(BlockMacSourceTest, OneDurableTakePerBlockAndTheRestFreedAtTheEnd) {
    BlockMacSource source(m_ledger, m_settings, 4);
    for (int i = 0; i < 10; ++i) {
        const MacTake take = source.Take(m_range, Device(i));
        ASSERT_EQ(take.status, TakeStatus::kTaken);
        EXPECT_EQ(MacToNumber(take.mac), MacToNumber(kBegin) + static_cast<uint64_t>(i));
        // Handed out: in doubt with its device until the answer is stored.
        EXPECT_EQ(MacOutcomes()[MacToNumber(take.mac)], ledger::Outcome::kInDoubt);
        EXPECT_TRUE(source.Keep(take, KeepRequest{true}).stored);
    }
    EXPECT_EQ(source.DurableTakes(), 3);
    source.Release();
    const auto outcomes = MacOutcomes();
    int written = 0, freed = 0;
    for (const auto& [mac, outcome] : outcomes) {
        written += outcome == ledger::Outcome::kWritten;
        freed += outcome == ledger::Outcome::kFailed;
    }
    EXPECT_EQ(written, 10);
    EXPECT_EQ(freed, 2);  // the rest of the third block
    // A block does not pass over (and record as skipped) the MACs of the blocks before it.
    EXPECT_TRUE(m_ledger.UseStore([](ledger::LedgerStore& store) {
        ledger::AttemptFilter skipped;
        skipped.outcome = ledger::Outcome::kSkipped;
        auto rows = store.List(skipped);
        ASSERT_TRUE(rows.Ok());
        EXPECT_TRUE(rows.Value().empty());
    }).Ok());
    const AccountSettings account = LoadAccountSettings(m_settings);
    EXPECT_EQ(MacToNumber(account.macBegin), MacToNumber(kBegin) + 10);
    EXPECT_EQ(account.macCount, "90");
}

TEST_F(BlockMacSourceTest, AMacGivenBackGoesToTheNextDeviceOrBackToTheBegin) {
    BlockMacSource source(m_ledger, m_settings, 8);
    const MacTake refused = source.Take(m_range, Device(0));
    const MacTake kept = source.Take(m_range, Device(1));
    ASSERT_TRUE(source.Keep(kept, {}).stored);
    source.GiveBack(refused, "the device refused the MAC", false);
    const MacTake next = source.Take(m_range, Device(2));
    EXPECT_EQ(next.mac, refused.mac);
    EXPECT_EQ(MacOutcomes()[MacToNumber(next.mac)], ledger::Outcome::kInDoubt);

    // Given back once more and taken by nobody: the begin returns to it.
    source.GiveBack(next, "the device refused the MAC", false);
    source.Release();
    EXPECT_EQ(LoadAccountSettings(m_settings).macBegin, refused.mac);
    EXPECT_EQ(MacOutcomes()[MacToNumber(refused.mac)], ledger::Outcome::kFailed);
    EXPECT_EQ(MacOutcomes()[MacToNumber(kept.mac)], ledger::Outcome::kWritten);
}

TEST_F(BlockMacSourceTest, AMacWhoseDeviceCannotBeNotedIsNotHandedOut) {
    BlockMacSource source(m_ledger, m_settings, 4);
    const MacTake first = source.Take(m_range, Device(0));
    ASSERT_EQ(first.status, TakeStatus::kTaken);
    // The ledger refuses to note the next device (a full disk, say).
    const std::string ledgerPath = ledger::LedgerPathBeside(m_settings);
    ASSERT_EQ(ledger::testing::RawExec(ledgerPath,
                                       "CREATE TRIGGER refuse_device BEFORE UPDATE OF outcome ON attempts "
                                       "WHEN NEW.outcome = 'in doubt' BEGIN SELECT RAISE(ABORT, 'no room'); END"),
              SQLITE_OK);
    const MacTake refused = source.Take(m_range, Device(1));
    EXPECT_EQ(refused.status, TakeStatus::kUnavailable);
    EXPECT_NE(refused.error.find("no room"), std::string::npos) << refused.error;
    // Its row does not wait, taken without a device, to be in doubt after a crash.
    EXPECT_EQ(MacOutcomes()[MacToNumber(kBegin) + 1], ledger::Outcome::kFailed);

    ASSERT_EQ(ledger::testing::RawExec(ledgerPath, "DROP TRIGGER refuse_device"), SQLITE_OK);
    const MacTake next = source.Take(m_range, Device(2));
    ASSERT_EQ(next.status, TakeStatus::kTaken);
    EXPECT_EQ(MacToNumber(next.mac), MacToNumber(kBegin) + 2);
}

TEST_F(BlockMacSourceTest, ARangeUsedUpIsTold) {
    BlockMacSource source(m_ledger, m_settings, 4);
    MacAddress end = kBegin;
    AdvanceMac(end);
    const MacRange one{kBegin, end, ""};
    const MacTake first = source.Take(one, Device(0));
    ASSERT_EQ(first.status, TakeStatus::kTaken);
    EXPECT_EQ(source.Take(one, Device(1)).status, TakeStatus::kExhausted);
}

}  // namespace
}  // namespace korvo::station
