/*
 * Tests IniMacSource: Take decides from the begin and end addresses alone and stores nothing, Keep
 * advances the begin and stores it, with the decremented count when asked, and GiveBack stores
 * nothing. Each test points the settings path at its own Account.ini and reads keys back directly.
 */
#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>
#include <korvo/core/MacSource.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>

namespace korvo {
namespace {

using korvo::testing::TempDir;

class IniMacSourceTest : public ::testing::Test {
protected:
    // The override is cleared in TearDown so it does not outlive the test.
    void SetUp() override { SetSettingsPathOverride(m_path); }
    void TearDown() override { SetSettingsPathOverride({}); }
    // The marker tells an absent key apart from an empty one.
    std::string Key(const char* key) const { return ReadProfileText(m_path, "MAC", key, "<missing>"); }

    TempDir m_dir;
    std::string m_path = m_dir.File("Account.ini");
    IniMacSource m_source;
};

TEST_F(IniMacSourceTest, TakesTheBeginUnlessItIsTheEnd) {
    struct Case {
        const char* name;
        MacAddress begin, end;
        TakeStatus status;
    };
    const Case cases[] = {
        {"one left", {0, 17, 34, 51, 68, 85}, {0, 17, 34, 51, 68, 86}, TakeStatus::kTaken},
        {"begin is the end", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, TakeStatus::kExhausted},
        {"begin past the end", {9, 9, 9, 9, 9, 9}, {1, 1, 1, 1, 1, 1}, TakeStatus::kExhausted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MacTake take = m_source.Take({c.begin, c.end, "5"}, {});
        EXPECT_EQ(take.status, c.status);
        if (c.status == TakeStatus::kTaken) {
            EXPECT_EQ(take.mac, c.begin);
        }
        EXPECT_TRUE(take.skipped.empty());
    }
    EXPECT_EQ(Key("MAC1"), "<missing>");  // a take alone stores nothing
}

TEST_F(IniMacSourceTest, KeepAdvancesAndStoresTheBeginWithOrWithoutTheCount) {
    const MacTake take = m_source.Take({{0, 17, 34, 51, 68, 255}, {0, 17, 34, 52, 0, 0}, "7"}, {});
    ASSERT_EQ(take.status, TakeStatus::kTaken);

    // Keep carries 68, 255 over to 69, 0, and without the flag leaves the count and MACNUM as they
    // were.
    KeepResult web = m_source.Keep(take, {false});
    EXPECT_TRUE(web.stored) << web.error;
    EXPECT_EQ(web.nextBegin, (MacAddress{0, 17, 34, 51, 69, 0}));
    EXPECT_EQ(web.count, "7");
    EXPECT_EQ(Key("MAC5"), "69");
    EXPECT_EQ(Key("MAC6"), "0");
    EXPECT_EQ(Key("MACNUM"), "<missing>");

    KeepResult sdk = m_source.Keep(take, {true});
    EXPECT_TRUE(sdk.stored) << sdk.error;
    // The count comes from the take, so 7 gives 6.
    EXPECT_EQ(sdk.count, "6");
    EXPECT_EQ(Key("MACNUM"), "6");
}

TEST_F(IniMacSourceTest, KeepThatCannotStoreSaysWhyAndGiveBackChangesNothing) {
    const MacTake take = m_source.Take({{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 9}, "3"}, {});
    // A give-back writes no key.
    m_source.GiveBack(take, "refused", false);
    EXPECT_EQ(Key("MAC6"), "<missing>");

    // A path in a missing directory makes the store fail.
    SetSettingsPathOverride(m_dir.File("gone/Account.ini"));
    const KeepResult kept = m_source.Keep(take, {true});
    EXPECT_FALSE(kept.stored);
    EXPECT_FALSE(kept.error.empty());
    EXPECT_EQ(kept.nextBegin, (MacAddress{0, 0, 0, 0, 0, 2}));  // the form still moves on
}

}  // namespace
}  // namespace korvo
