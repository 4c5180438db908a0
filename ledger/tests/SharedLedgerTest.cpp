// Stations drawing from one range through their leases, while the server
// stops, restarts, or comes back restored from an older dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/SnCheck.h>
#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using pgtesting::PgTestOptions;

class SharedLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A server of this test's own: the test stops and restores it.
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        ASSERT_TRUE(m_server.CreateDatabase("korvo", &error)) << error;
        m_connection = m_server.ConnectionString("korvo");
        ASSERT_EQ(pgtesting::CreateRange(m_connection, "line-1", 0x100, 0x200), "");
    }

    SharedLedgerOptions Options(const std::string& station) {
        SharedLedgerOptions options;
        std::filesystem::create_directories(m_dir.Path() / station);
        options.path = (m_dir.Path() / station / kLedgerFileName).string();
        options.local = TestOptions(station);
        options.remote = PgTestOptions(m_connection, station, "line-1");
        options.remote.connectTimeout = std::chrono::milliseconds{2000};
        options.leaseSize = 4;
        options.reconnectEvery = std::chrono::milliseconds{0};
        return options;
    }
    std::unique_ptr<LedgerStore> Open(const std::string& station) {
        auto opened = OpenSharedLedger(Options(station));
        if (!opened) {
            ADD_FAILURE() << opened.Error().message;
            return nullptr;
        }
        return std::move(opened.Value());
    }
    // Takes one MAC and stores it as written; the MAC, or nothing with the error.
    static LedgerResult<uint64_t> Press(LedgerStore& store) {
        auto taken = store.TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        if (!taken) return taken.Error();
        if (taken.Value().taken.empty()) return LedgerError{LedgerErrorKind::kRefused, "range exhausted"};
        OutcomeUpdate update;
        update.outcome = Outcome::kWritten;
        if (auto done = store.SetOutcome(taken.Value().taken[0].id, update); !done) return done.Error();
        return MacToNumber(taken.Value().taken[0].mac);
    }
    std::unique_ptr<PgLedger> Viewer() {
        auto viewer = OpenPgLedger(PgTestOptions(m_connection, "viewer"));
        if (!viewer) {
            ADD_FAILURE() << viewer.Error().message;
            return nullptr;
        }
        return std::move(viewer.Value());
    }
    // The MACs written on the server, each row once.
    std::vector<uint64_t> WrittenOnServer() {
        auto viewer = Viewer();
        std::vector<uint64_t> macs;
        if (!viewer) return macs;
        AttemptFilter written;
        written.outcome = Outcome::kWritten;
        auto rows = viewer->List(written);
        EXPECT_TRUE(rows.Ok());
        if (rows) {
            for (const Attempt& row : rows.Value()) macs.push_back(MacToNumber(row.mac.value_or(MacAddress{})));
        }
        std::sort(macs.begin(), macs.end());
        return macs;
    }

    pgtesting::PgServer m_server;
    std::string m_connection;
    TempDir m_dir;
};

TEST_F(SharedLedgerTest, StationsRideThroughAnOutageOnTheirLeasesThenSendWhatTheyDid) {
    auto a = Open("station-a");
    auto b = Open("station-b");
    ASSERT_TRUE(a && b);
    std::set<uint64_t> pressed;
    for (int i = 0; i < 3; ++i) {
        for (LedgerStore* store : {a.get(), b.get()}) {
            auto mac = Press(*store);
            ASSERT_TRUE(mac.Ok()) << mac.Error().message;
            EXPECT_TRUE(pressed.insert(mac.Value()).second) << "MAC handed out twice: " << mac.Value();
        }
    }
    // Their lease is topped up in the background; the outage comes after that.
    for (LedgerStore* store : {a.get(), b.get()}) ASSERT_TRUE(SendPending(*store).Ok());
    m_server.Stop();
    // Each goes on from its lease (topped up to 4 at half), then says why it stops.
    for (LedgerStore* store : {a.get(), b.get()}) {
        int during = 0;
        for (;;) {
            auto mac = Press(*store);
            if (!mac) {
                EXPECT_EQ(mac.Error().kind, LedgerErrorKind::kUnreachable) << mac.Error().message;
                EXPECT_NE(mac.Error().message.find("lease of shared range line-1 is used up"), std::string::npos)
                    << mac.Error().message;
                break;
            }
            EXPECT_TRUE(pressed.insert(mac.Value()).second) << "MAC handed out twice: " << mac.Value();
            ASSERT_LE(++during, 4) << "more than the lease";
        }
        EXPECT_GE(during, 2);
    }
    std::string error;
    ASSERT_TRUE(m_server.Start(&error)) << error;
    // Back: rows sent, lease topped up, work goes on.
    for (LedgerStore* store : {a.get(), b.get()}) {
        auto mac = Press(*store);
        ASSERT_TRUE(mac.Ok()) << mac.Error().message;
        EXPECT_TRUE(pressed.insert(mac.Value()).second) << "MAC handed out twice: " << mac.Value();
    }
    // Every MAC pressed is on the server, once.
    for (LedgerStore* store : {a.get(), b.get()}) ASSERT_TRUE(SendPending(*store).Ok());
    const std::vector<uint64_t> written = WrittenOnServer();
    EXPECT_EQ(written, std::vector<uint64_t>(pressed.begin(), pressed.end()));
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto report = viewer->ShowRange("line-1");
    ASSERT_TRUE(report.Ok()) << report.Error().message;
    EXPECT_EQ(report.Value().written, int64_t(pressed.size()));
    EXPECT_EQ(report.Value().written + report.Value().leased + report.Value().free + report.Value().inDoubt +
                  report.Value().taken,
              report.Value().size);
    ASSERT_EQ(report.Value().leases.size(), 2u);
}

TEST_F(SharedLedgerTest, AServerRestoredFromAnOlderDumpIsDetectedAndNoMacIsTaken) {
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(Press(*a).Ok());
    }
    // The dump, taken while the station was stopped.
    const std::string dump = m_dir.File("korvo.sql");
    std::string error;
    ASSERT_TRUE(m_server.RunClient("pg_dump", {"--dbname=" + m_connection, "--file=" + dump}, "", &error)) << error;
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(Press(*a).Ok());  // rows and a lease the dump has not
    }
    // The server is restored from it.
    ASSERT_TRUE(m_server.Execute("DROP DATABASE korvo", &error)) << error;
    ASSERT_TRUE(m_server.CreateDatabase("korvo", &error)) << error;
    ASSERT_TRUE(m_server.RunClient("psql", {"--quiet", "--set=ON_ERROR_STOP=1", "--dbname=" + m_connection,
                                            "--file=" + dump},
                                   "", &error))
        << error;

    auto a = Open("station-a");
    ASSERT_TRUE(a);
    auto taken = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_FALSE(taken.Ok()) << "a MAC was taken from a server that forgot";
    EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kServerForgot);
    EXPECT_EQ(taken.Error().message.find('\n'), std::string::npos);
    EXPECT_NE(taken.Error().message.find("has forgotten"), std::string::npos) << taken.Error().message;
    EXPECT_NE(taken.Error().message.find("could hand one out twice"), std::string::npos) << taken.Error().message;
}

TEST_F(SharedLedgerTest, ALeaseReleasedByHandReturnsItsMacsAndIsNotTakenForAForgettingServer) {
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        ASSERT_TRUE(Press(*a).Ok());
    }  // the station is away with 3 MACs of its lease unused
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto released = viewer->ReleaseLease("station-a", true);
    ASSERT_TRUE(released.Ok()) << released.Error().message;
    EXPECT_EQ(released.Value(), 3);
    auto report = viewer->ShowRange("line-1");
    ASSERT_TRUE(report.Ok());
    EXPECT_EQ(report.Value().leased, 0);
    EXPECT_EQ(report.Value().free, report.Value().size - 1);

    // Another station is given them first; the one that was away goes on.
    auto b = Open("station-b");
    ASSERT_TRUE(b);
    auto first = Press(*b);
    ASSERT_TRUE(first.Ok()) << first.Error().message;
    EXPECT_EQ(first.Value(), 0x101u);
    auto a = Open("station-a");
    ASSERT_TRUE(a);
    auto again = Press(*a);
    ASSERT_TRUE(again.Ok()) << again.Error().message;
    EXPECT_GE(again.Value(), 0x104u);
}

TEST_F(SharedLedgerTest, AnAutomaticLeaseGrowsWithTheStationsRate) {
    SharedLedgerOptions options = Options("station-a");
    options.leaseSize = 0;  // LEASE=auto
    options.rideThrough = std::chrono::minutes{60};
    auto opened = OpenSharedLedger(options);
    ASSERT_TRUE(opened.Ok()) << opened.Error().message;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Press(*opened.Value()).Ok()) << i;
    ASSERT_TRUE(SendPending(*opened.Value()).Ok());
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto report = viewer->ShowRange("line-1");
    ASSERT_TRUE(report.Ok());
    ASSERT_EQ(report.Value().leases.size(), 1u);
    // 40 written within the hour, to ride through an hour: well past the default.
    EXPECT_GT(report.Value().leases[0].macs, kDefaultLeaseSize);
    EXPECT_LE(report.Value().leases[0].macs, 40);
}

TEST_F(SharedLedgerTest, APressReadsTheWholeLineEachRowOnceWhetherItsOwnRowsWereSentOrNot) {
    auto a = Open("station-a");
    auto b = Open("station-b");
    ASSERT_TRUE(a && b);
    auto macA = Press(*a);
    ASSERT_TRUE(macA.Ok()) << macA.Error().message;
    ASSERT_TRUE(a->RecordSn(Nvr("10.0.0.1"), "SN-A", Mac(macA.Value()), Outcome::kWritten, "").Ok());
    ASSERT_TRUE(SendPending(*a).Ok());
    auto macB = Press(*b);
    ASSERT_TRUE(macB.Ok()) << macB.Error().message;
    ASSERT_TRUE(b->RecordSn(Nvr("10.0.0.2"), "SN-B", Mac(macB.Value()), Outcome::kWritten, "").Ok());
    using Seen = std::multiset<std::tuple<std::string, Item, std::string>>;
    const Seen line = {{"station-a", Item::kMac, MacToUpperHex(Mac(macA.Value()))},
                       {"station-a", Item::kSn, "SN-A"},
                       {"station-b", Item::kMac, MacToUpperHex(Mac(macB.Value()))},
                       {"station-b", Item::kSn, "SN-B"}};
    // B's rows may be on their way to the server or there already: the same
    // line either way.
    for (const bool sent : {false, true}) {
        if (sent) {
            ASSERT_TRUE(SendPending(*b).Ok());
        }
        auto rows = b->List({});
        ASSERT_TRUE(rows.Ok()) << rows.Error().message;
        Seen seen;
        for (const Attempt& row : rows.Value()) {
            seen.emplace(row.station, row.item, row.item == Item::kSn ? row.sn : MacToUpperHex(*row.mac));
        }
        EXPECT_EQ(seen, line) << (sent ? "sent" : "maybe not sent");
        // Another station's SN on another device is found; B's own on its device is not another's.
        auto other = FindSnOnOtherDevice(*b, "SN-A", Nvr("10.0.0.2"));
        ASSERT_TRUE(other.Ok());
        ASSERT_TRUE(other.Value().has_value());
        EXPECT_EQ(other.Value()->station, "station-a");
        auto own = FindSnOnOtherDevice(*b, "SN-B", Nvr("10.0.0.2"));
        ASSERT_TRUE(own.Ok());
        EXPECT_FALSE(own.Value().has_value());
        AttemptFilter newest;
        newest.limit = 1;
        auto limited = b->List(newest);
        ASSERT_TRUE(limited.Ok());
        ASSERT_EQ(limited.Value().size(), 1u);
        EXPECT_EQ(limited.Value()[0].station, rows.Value()[0].station);
        EXPECT_EQ(limited.Value()[0].id, rows.Value()[0].id);
    }
}

}  // namespace
}  // namespace korvo::ledger
