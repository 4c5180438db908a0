#include <korvo/ledger/LedgerMacSource.h>

#include <gtest/gtest.h>

#include <korvo/ledger/testing/LedgerTestSupport.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Ipv4.h>
#include <korvo/core/SettingsPath.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::WriteFile;

DeviceIdentity NvrAt(const char* address, const char* reportedMac = "") {
    DeviceIdentity device;
    device.deviceType = 2;
    device.address = ParseIpv4(address);
    device.port = "8080";
    device.reportedMac = reportedMac;
    device.reportedName = "nvr";
    return device;
}

class LedgerMacSourceTest : public ::testing::Test {
protected:
    void SetUp() override { SetSettingsPathOverride(m_settingsPath); }
    void TearDown() override { SetSettingsPathOverride({}); }

    MacRange Range(uint64_t begin, uint64_t end) { return MacRange{Mac(begin), Mac(end), "10"}; }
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
    LedgerMacSource m_source{[this] { return OpenSqliteLedger(m_ledgerPath, TestOptions()); }, m_ini};
};

TEST_F(LedgerMacSourceTest, KeepsInTheLedgerAndInAccountIniGivesBackInTheLedgerOnly) {
    const MacTake refused = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.1", "00:00:00:00:00:A1"));
    ASSERT_EQ(refused.status, TakeStatus::kTaken) << refused.error;
    EXPECT_EQ(refused.mac, Mac(0x10));
    m_source.GiveBack(refused, "the device did not take the MAC command");
    EXPECT_EQ(LoadAccountSettings(m_settingsPath).macBegin, MacAddress{});  // untouched

    const MacTake accepted = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.2"));
    ASSERT_EQ(accepted.status, TakeStatus::kTaken);
    EXPECT_EQ(accepted.mac, Mac(0x10));  // the failure did not use it up
    const KeepResult kept = m_source.Keep(accepted, {true});
    EXPECT_TRUE(kept.stored) << kept.error;
    EXPECT_EQ(kept.nextBegin, Mac(0x11));
    EXPECT_EQ(kept.count, "9");
    const AccountSettings settings = LoadAccountSettings(m_settingsPath);
    EXPECT_EQ(settings.macBegin, Mac(0x11));
    EXPECT_EQ(settings.macCount, "9");

    const std::vector<Attempt> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].outcome, Outcome::kWritten);
    EXPECT_EQ(rows[0].device.address, "10.0.0.2");
    EXPECT_EQ(rows[0].device.deviceType, "NVR");
    EXPECT_EQ(rows[0].device.port, 8080);
    EXPECT_EQ(rows[1].outcome, Outcome::kFailed);
    EXPECT_EQ(rows[1].message, "the device did not take the MAC command");
    EXPECT_EQ(rows[1].device.reportedMac, Mac(0xA1));
    EXPECT_EQ(rows[1].device.name, "nvr");
}

TEST_F(LedgerMacSourceTest, ARangeMovedBackByHandSkipsUsedMacsAndTellsThemOnce) {
    for (int i = 0; i < 3; ++i) {
        const MacTake take = m_source.Take(Range(0x10 + i, 0x20), NvrAt("10.0.0.1"));
        ASSERT_EQ(take.status, TakeStatus::kTaken);
        m_source.Keep(take, {false});
    }
    EXPECT_TRUE(m_source.TakeSkipped().empty());
    // The operator unlocks the range and types the old begin again.
    const MacTake take = m_source.Take(Range(0x10, 0x20), NvrAt("10.0.0.9"));
    ASSERT_EQ(take.status, TakeStatus::kTaken);
    EXPECT_EQ(take.mac, Mac(0x13));
    EXPECT_EQ(take.skipped, (std::vector<MacAddress>{Mac(0x10), Mac(0x11), Mac(0x12)}));
    const std::vector<SkippedMac> skipped = m_source.TakeSkipped();
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0].because, Outcome::kWritten);
    EXPECT_TRUE(m_source.TakeSkipped().empty());  // told once
    EXPECT_EQ(m_source.Keep(take, {false}).nextBegin, Mac(0x14));

    // Nothing left after skipping: the range is exhausted, nothing is taken.
    const MacTake none = m_source.Take(Range(0x10, 0x14), NvrAt("10.0.0.9"));
    EXPECT_EQ(none.status, TakeStatus::kExhausted);
    EXPECT_EQ(none.skipped.size(), 4u);
}

TEST_F(LedgerMacSourceTest, AnUnusableLedgerHandsOutNothingAndIsTriedAgainAtTheNextTake) {
    WriteFile(m_ledgerPath, std::string(1024, 'x'));
    const MacTake take = m_source.Take(Range(1, 9), NvrAt("10.0.0.1"));
    EXPECT_EQ(take.status, TakeStatus::kUnavailable);
    EXPECT_NE(take.error.find("is not a Korvo ledger"), std::string::npos) << take.error;
    EXPECT_EQ(take.error.find('\n'), std::string::npos);
    // SN-only jobs go on, unguarded as before there was a ledger.
    bool asked = false;
    EXPECT_TRUE(m_source.CheckSn("SN-1", NvrAt("10.0.0.1"), [&](const Attempt&) { return asked = true; }));
    EXPECT_FALSE(asked);
    m_source.SettleSn(true);

    std::remove(m_ledgerPath.c_str());
    const MacTake again = m_source.Take(Range(1, 9), NvrAt("10.0.0.1"));
    EXPECT_EQ(again.status, TakeStatus::kTaken) << again.error;
    EXPECT_EQ(Rows().size(), 1u);  // nothing was recorded while it could not be used
}

TEST_F(LedgerMacSourceTest, AnSnOnAnotherDeviceNeedsConfirmationAndTheAnswerIsRecorded) {
    const MacTake take = m_source.Take(Range(1, 9), NvrAt("10.0.0.1", "00:00:00:00:00:A1"));
    ASSERT_TRUE(m_source.CheckSn("SN-1", NvrAt("10.0.0.1", "00:00:00:00:00:A1"), nullptr));
    m_source.Keep(take, {false});
    m_source.SettleSn(true);

    struct Case {
        const char* what;
        const char* reportedMac;
        std::optional<bool> answer;  // nullopt: the operator must not be asked
        bool sent;
    } cases[] = {
        {"rework, by the MAC it reported before", "00:00:00:00:00:A1", std::nullopt, true},
        {"rework, by the MAC written in that press", "00:00:00:00:00:01", std::nullopt, true},
        {"another device, declined", "00:00:00:00:00:B2", false, false},
        {"another device, confirmed", "00:00:00:00:00:B2", true, true},
    };
    for (const Case& c : cases) {
        std::optional<Attempt> shown;
        const bool sent = m_source.CheckSn("SN-1", NvrAt("10.0.0.1", c.reportedMac), [&](const Attempt& earlier) {
            shown = earlier;
            return c.answer.value_or(true);
        });
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(shown.has_value(), c.answer.has_value()) << c.what;
        if (shown) {
            EXPECT_EQ(shown->device.reportedMac, Mac(0xA1)) << c.what;
        }
        if (sent) m_source.SettleSn(false);  // the device refused it: not on that device either
    }
    AttemptFilter snRows;
    snRows.sn = "SN-1";
    const std::vector<Attempt> rows = Rows(snRows);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].outcome, Outcome::kFailed);
    EXPECT_NE(rows[0].message.find("the operator confirmed it; Setting failure"), std::string::npos)
        << rows[0].message;
    EXPECT_EQ(rows[1].outcome, Outcome::kSkipped);
    EXPECT_NE(rows[1].message.find("SN already written to the device at 10.0.0.1:8080 (00:00:00:00:00:A1)"),
              std::string::npos)
        << rows[1].message;
    EXPECT_NE(rows[1].message.find("the operator declined"), std::string::npos);
    EXPECT_EQ(rows[4].outcome, Outcome::kWritten);
    EXPECT_EQ(rows[4].mac, Mac(1));  // the MAC of its press
}

}  // namespace
}  // namespace korvo::ledger
