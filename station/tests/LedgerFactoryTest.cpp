// The station's ledger is the SQLite file beside Account.ini, or the shared
// database that [LEDGER] names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <korvo/core/Profile.h>
#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/station/LedgerFactory.h>

namespace korvo::station {
namespace {

using namespace korvo::ledger::testing;

// An Account.ini of its own for each station, with [LEDGER] as given.
std::string Settings(const TempDir& dir, const std::string& station, const std::string& connection,
                     const std::string& range) {
    std::filesystem::create_directories(dir.Path() / station);
    const std::string path = (dir.Path() / station / "Account.ini").string();
    const ProfileEntry entries[] = {{"LEDGER", "STATION", station},
                                    {"LEDGER", "CONNECTION", connection},
                                    {"LEDGER", "RANGE", range}};
    EXPECT_TRUE(WriteProfileTexts(path, entries));
    return path;
}

TEST(LedgerFactoryTest, WithoutALedgerSectionTheFileBesideAccountIniAsBefore) {
    TempDir dir;
    const std::string settings = Settings(dir, "station-a", "", "");
    auto opened = LedgerOpenerFor(settings)();
    ASSERT_TRUE(opened.Ok()) << opened.Error().message;
    EXPECT_EQ(opened.Value()->Station(), "station-a");
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "station-a" / ledger::kLedgerFileName));
}

TEST(LedgerFactoryTest, StationsNamingOneDatabaseAndRangeShareIt) {
    std::string error;
    auto* server = ledger::pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = ledger::pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    ASSERT_EQ(ledger::pgtesting::CreateRange(connection, "line-1", 0x500, 0x600), "");
    TempDir dir;
    auto a = LedgerOpenerFor(Settings(dir, "station-a", connection, "line-1"))();
    auto b = LedgerOpenerFor(Settings(dir, "station-b", connection, "line-1"))();
    ASSERT_TRUE(a.Ok()) << a.Error().message;
    ASSERT_TRUE(b.Ok()) << b.Error().message;
    // Each leases LEASE MACs ahead (8 by default) and takes from its lease;
    // which of them reaches the server first is theirs to say.
    const ledger::Reservation first = TakeOne(*a.Value(), 0, 1);
    const std::set<uint64_t> firsts = {MacToNumber(first.mac), MacToNumber(TakeOne(*b.Value(), 0, 1).mac)};
    EXPECT_EQ(firsts, (std::set<uint64_t>{0x500u, 0x508u}));
    // The station's rows go to the shared ledger in the background after
    // each write; SendPending waits until they are there.
    Settle(*a.Value(), first.id, ledger::Outcome::kWritten);
    ASSERT_TRUE(ledger::SendPending(*a.Value()).Ok());
    // Its rows are in its own ledger beside Account.ini, and in the shared one.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "station-a" / ledger::kLedgerFileName));
    auto rows = b.Value()->List({});
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value().size(), 2u);
    // Found by its station: two takes in one millisecond leave the rows'
    // order to ids of two different ledgers.
    const auto theirs = std::find_if(rows.Value().begin(), rows.Value().end(),
                                     [](const ledger::Attempt& row) { return row.station == "station-a"; });
    ASSERT_NE(theirs, rows.Value().end());
    EXPECT_EQ(theirs->outcome, ledger::Outcome::kWritten);

    // Opened, since a station rides through an outage; its first take says what is wrong.
    auto missing = LedgerOpenerFor(Settings(dir, "station-c", connection, "line-2"))();
    ASSERT_TRUE(missing.Ok()) << missing.Error().message;
    auto refused = missing.Value()->TakeMacs(ledger::TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().kind, ledger::LedgerErrorKind::kNotFound);
    EXPECT_NE(refused.Error().message.find("range line-2 does not exist"), std::string::npos)
        << refused.Error().message;
}

}  // namespace
}  // namespace korvo::station
