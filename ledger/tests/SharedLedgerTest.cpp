// Stations drawing from one range through their leases, while the server
// stops, restarts, or comes back restored from an older dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/SnCheck.h>
#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/web/testing/Loopback.h>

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

    // `folder`: where the station's own ledger lives, the station's name
    // unless another machine of the same name is meant.
    SharedLedgerOptions Options(const std::string& station, const std::string& folder = "") {
        SharedLedgerOptions options;
        const std::string where = folder.empty() ? station : folder;
        std::filesystem::create_directories(m_dir.Path() / where);
        options.path = (m_dir.Path() / where / kLedgerFileName).string();
        options.local = TestOptions(station);
        options.remote = PgTestOptions(m_connection, station, "line-1");
        options.remote.connectTimeout = std::chrono::milliseconds{2000};
        options.leaseSize = 4;
        options.reconnectEvery = std::chrono::milliseconds{0};
        return options;
    }
    std::unique_ptr<LedgerStore> Open(const std::string& station, const std::string& folder = "") {
        auto opened = OpenSharedLedger(Options(station, folder));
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

    // Takes a MAC on `store` for `who`, stores it as written, and adds it
    // to `pressed`, which must not have it yet.
    static void PressOnce(LedgerStore& store, const char* who, std::set<uint64_t>& pressed) {
        auto mac = Press(store);
        ASSERT_TRUE(mac.Ok()) << who << ": " << mac.Error().message;
        EXPECT_TRUE(pressed.insert(mac.Value()).second) << who << " was handed a MAC used already: " << mac.Value();
    }
    // Every MAC of `pressed` is on the server, once, and no other.
    void ExpectOnServer(const std::set<uint64_t>& pressed, std::initializer_list<LedgerStore*> stores) {
        for (LedgerStore* store : stores) ASSERT_TRUE(SendPending(*store).Ok());
        EXPECT_EQ(WrittenOnServer(), std::vector<uint64_t>(pressed.begin(), pressed.end()));
        auto viewer = Viewer();
        ASSERT_TRUE(viewer);
        auto check = viewer->Check();
        ASSERT_TRUE(check.Ok()) << check.Error().message;
        EXPECT_TRUE(check.Value().writtenTwice.empty());
    }

    pgtesting::PgServer m_server;
    std::string m_connection;
    TempDir m_dir;
};

// What a shared ledger tells SharedLedgerOptions::onRange, waited for.
class RangeNews {
public:
    void Attach(SharedLedgerOptions& options) {
        options.onRange = [this](const std::optional<TakeRange>& range) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_told.push_back(range);
            m_changed.notify_all();
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told.size();
    }
    // The first range told; nullopt inside when none came in time.
    std::optional<std::optional<TakeRange>> First() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return !m_told.empty(); })) return std::nullopt;
        return m_told.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<TakeRange>> m_told;
};

// A window opens the shared ledger: opening returns without waiting for the
// server, whose first answer (the range, or that it cannot be reached) is
// told afterwards from the ledger's own thread.
TEST_F(SharedLedgerTest, OpeningReturnsAtOnceAndTellsTheRangeOnceTheServerAnswered) {
    {
        // A port that accepts and never answers, and a connect wait far
        // longer than the test is given: an open that waited would not end.
        std::uint16_t port = 0;
        const int silent = web::testing::ListenOnLoopback(16, &port);
        ASSERT_GE(silent, 0);
        SharedLedgerOptions options = Options("station-a");
        options.remote.connection = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=korvo";
        options.remote.connectTimeout = std::chrono::hours(1);
        RangeNews news;
        news.Attach(options);
        auto opened = OpenSharedLedger(options);
        ASSERT_TRUE(opened.Ok()) << opened.Error().message;
        EXPECT_FALSE(opened.Value()->DrawsFrom());
        EXPECT_EQ(news.Count(), 0u);  // the server has not answered
        // It goes away: the first round ends, out of reach, and says so.
        close(silent);
        const auto first = news.First();
        ASSERT_TRUE(first);
        EXPECT_FALSE(*first);
    }
    SharedLedgerOptions options = Options("station-a");
    RangeNews news;
    news.Attach(options);
    auto opened = OpenSharedLedger(options);
    ASSERT_TRUE(opened.Ok()) << opened.Error().message;
    // A take right after opening waits for the first round, then takes from the lease.
    auto mac = Press(*opened.Value());
    ASSERT_TRUE(mac.Ok()) << mac.Error().message;
    EXPECT_EQ(mac.Value(), 0x100u);
    const auto first = news.First();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(MacToNumber((*first)->from), 0x100u);
    EXPECT_EQ(MacToNumber((*first)->end), 0x200u);
    ASSERT_TRUE(opened.Value()->DrawsFrom());
    EXPECT_EQ(MacToNumber(opened.Value()->DrawsFrom()->from), 0x100u);
}

// Whether a row was read back from its device goes to the server with it.
TEST_F(SharedLedgerTest, ARowsReadBackGoesToTheServer) {
    auto a = Open("station-a");
    ASSERT_TRUE(a);
    for (bool verified : {true, false}) {
        auto taken = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        ASSERT_TRUE(taken.Ok() && taken.Value().taken.size() == 1u);
        OutcomeUpdate update;
        update.outcome = Outcome::kWritten;
        update.verified = verified;
        ASSERT_TRUE(a->SetOutcome(taken.Value().taken[0].id, update).Ok());
    }
    ASSERT_TRUE(SendPending(*a).Ok());
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto rows = viewer->List({});
    ASSERT_TRUE(rows.Ok());
    std::map<uint64_t, bool> verified;
    for (const Attempt& row : rows.Value()) {
        if (row.item == Item::kMac && row.outcome == Outcome::kWritten) verified[MacToNumber(*row.mac)] = row.verified;
    }
    EXPECT_EQ(verified, (std::map<uint64_t, bool>{{0x100, true}, {0x101, false}}));
}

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

TEST_F(SharedLedgerTest, AServerRestoredFromAnOlderDumpStopsEveryStationThatSawTheLineGoOn) {
    std::set<uint64_t> pressed;
    auto b = Open("station-b");
    ASSERT_TRUE(b);
    PressOnce(*b, "station-b", pressed);
    ASSERT_TRUE(SendPending(*b).Ok());
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        for (int i = 0; i < 2; ++i) PressOnce(*a, "station-a", pressed);
    }
    // The dump, taken while station-a was stopped.
    const std::string dump = m_dir.File("korvo.sql");
    std::string error;
    ASSERT_TRUE(m_server.RunClient("pg_dump", {"--dbname=" + m_connection, "--file=" + dump}, "", &error)) << error;
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        for (int i = 0; i < 6; ++i) PressOnce(*a, "station-a", pressed);  // rows and a lease the dump has not
    }
    // Station-b changes nothing of its own after the dump, but a second
    // program of it connects and so sees the line's work confirmed.
    ASSERT_TRUE(Open("station-b"));
    b.reset();
    // The server is restored from the dump.
    ASSERT_TRUE(m_server.Execute("DROP DATABASE korvo", &error)) << error;
    ASSERT_TRUE(m_server.CreateDatabase("korvo", &error)) << error;
    ASSERT_TRUE(m_server.RunClient("psql", {"--quiet", "--set=ON_ERROR_STOP=1", "--dbname=" + m_connection,
                                            "--file=" + dump},
                                   "", &error))
        << error;

    // Both stop: the one that lost its lease and rows, and the one that
    // lost nothing of its own but would draw from the restored range.
    for (const char* station : {"station-b", "station-a"}) {
        SCOPED_TRACE(station);
        auto store = Open(station);
        ASSERT_TRUE(store);
        auto taken = store->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        ASSERT_FALSE(taken.Ok()) << "a MAC was taken from a server that forgot";
        EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kServerForgot);
        EXPECT_EQ(taken.Error().message.find('\n'), std::string::npos);
        EXPECT_NE(taken.Error().message.find("has forgotten"), std::string::npos) << taken.Error().message;
        EXPECT_NE(taken.Error().message.find("could hand one out twice"), std::string::npos) << taken.Error().message;
    }
    // The range stops for every station, and the server learns the rows
    // the stations hold, so that their MACs count as used.
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto report = viewer->ShowRange("line-1");
    ASSERT_TRUE(report.Ok()) << report.Error().message;
    EXPECT_TRUE(report.Value().range.locked);
    EXPECT_EQ(WrittenOnServer(), std::vector<uint64_t>(pressed.begin(), pressed.end()));

    // As the README says to go on: a new range beyond what the line handed
    // out, named in every station's settings.
    ASSERT_EQ(pgtesting::CreateRange(m_connection, "line-2", 0x300, 0x400), "");
    std::vector<std::unique_ptr<LedgerStore>> stations;
    for (const char* station : {"station-b", "station-a"}) {
        SharedLedgerOptions options = Options(station);
        options.remote.range = "line-2";
        auto opened = OpenSharedLedger(options);
        ASSERT_TRUE(opened.Ok()) << opened.Error().message;
        for (int i = 0; i < 3; ++i) {
            auto mac = Press(*opened.Value());
            ASSERT_TRUE(mac.Ok()) << station << ": " << mac.Error().message;
            EXPECT_GE(mac.Value(), 0x300u);
            EXPECT_TRUE(pressed.insert(mac.Value()).second) << station << " was handed a MAC used already";
        }
        stations.push_back(std::move(opened.Value()));
    }
    ExpectOnServer(pressed, {stations[0].get(), stations[1].get()});
}

TEST_F(SharedLedgerTest, ALeaseIsReleasedOnlyOnceItsLedgerIsGoneAndItsMacsAreInDoubtThen) {
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    std::set<uint64_t> pressed;
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        PressOnce(*a, "station-a", pressed);
        ASSERT_TRUE(SendPending(*a).Ok());
        // A station still connected is not gone.
        auto refused = viewer->ReleaseLease("station-a");
        ASSERT_FALSE(refused.Ok());
        EXPECT_EQ(refused.Error().kind, LedgerErrorKind::kRefused);
        EXPECT_NE(refused.Error().message.find("released only once its ledger is gone"), std::string::npos)
            << refused.Error().message;
        auto report = viewer->ShowRange("line-1");
        ASSERT_TRUE(report.Ok());
        EXPECT_EQ(report.Value().leased, 3);
        // Its next press, made while the server is out of reach, is never
        // sent: its ledger is lost.
        m_server.Stop();
        PressOnce(*a, "station-a", pressed);
    }
    std::string error;
    ASSERT_TRUE(m_server.Start(&error)) << error;
    viewer = Viewer();
    ASSERT_TRUE(viewer);
    auto released = viewer->ReleaseLease("station-a");
    ASSERT_TRUE(released.Ok()) << released.Error().message;
    EXPECT_EQ(released.Value(), 3);  // the one pressed unsent among them
    auto report = viewer->ShowRange("line-1");
    ASSERT_TRUE(report.Ok());
    EXPECT_EQ(report.Value().leased, 0);
    EXPECT_EQ(report.Value().inDoubt, 3);
    EXPECT_EQ(report.Value().free, report.Value().size - 4);

    // Another station is never given them.
    auto b = Open("station-b");
    ASSERT_TRUE(b);
    for (int i = 0; i < 4; ++i) PressOnce(*b, "station-b", pressed);
    EXPECT_GE(*std::next(pressed.begin(), 2), 0x104u);
    // The ledger that was released as gone comes back after all: refused.
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        auto taken = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        ASSERT_FALSE(taken.Ok()) << "a released ledger took a MAC";
        EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kOtherLedger);
        EXPECT_EQ(taken.Error().message.find('\n'), std::string::npos);
        EXPECT_NE(taken.Error().message.find("as gone"), std::string::npos) << taken.Error().message;
    }
    // A new ledger takes the station's name; its rows are its own, not the
    // old rows under the same ids.
    std::filesystem::remove_all(m_dir.Path() / "station-a");
    auto renewed = Open("station-a");
    ASSERT_TRUE(renewed);
    for (int i = 0; i < 2; ++i) PressOnce(*renewed, "new station-a", pressed);
    for (LedgerStore* store : {b.get(), renewed.get()}) ASSERT_TRUE(SendPending(*store).Ok());
    std::vector<uint64_t> written = WrittenOnServer();
    std::set<uint64_t> sent = pressed;
    sent.erase(*std::next(pressed.begin()));  // the press whose ledger was lost before it sent it
    EXPECT_EQ(written, std::vector<uint64_t>(sent.begin(), sent.end()));
}

TEST_F(SharedLedgerTest, ALostCopiedOrClonedLedgerUnderAKnownNameIsRefusedAndChangesNothing) {
    auto viewer = Viewer();
    ASSERT_TRUE(viewer);
    std::set<uint64_t> pressed;
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        PressOnce(*a, "station-a", pressed);
    }
    // A copy of its ledger as it was then, restored later.
    std::filesystem::copy(m_dir.Path() / "station-a", m_dir.Path() / "copy");
    auto a = Open("station-a");
    ASSERT_TRUE(a);
    for (int i = 0; i < 4; ++i) PressOnce(*a, "station-a", pressed);
    ASSERT_TRUE(SendPending(*a).Ok());
    auto before = viewer->ShowRange("line-1");
    ASSERT_TRUE(before.Ok());
    auto rowsBefore = viewer->List({});
    ASSERT_TRUE(rowsBefore.Ok());

    struct Case {
        const char* what;
        std::string folder;  // the other ledger's, under the name station-a
        const char* says;
    };
    const Case cases[] = {
        {"another machine of the same name", "clone", "by another ledger"},
        {"its ledger restored from an older copy", "copy", "never made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = Open("station-a", c.folder);
        ASSERT_TRUE(other);
        auto taken = other->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        ASSERT_FALSE(taken.Ok()) << "took " << (taken.Ok() && !taken.Value().taken.empty()
                                                     ? MacToUpperHex(taken.Value().taken[0].mac)
                                                     : std::string("nothing"));
        EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kOtherLedger);
        EXPECT_EQ(taken.Error().message.find('\n'), std::string::npos);
        EXPECT_NE(taken.Error().message.find(c.says), std::string::npos) << taken.Error().message;
        // Its failed press is not sent either.
        ASSERT_TRUE(other->RecordFailedPress(Nvr(), Item::kMac, "", "Login failed").Ok());
        (void)SendPending(*other);
    }
    // Nothing changed on the server, and the station itself goes on.
    auto after = viewer->ShowRange("line-1");
    ASSERT_TRUE(after.Ok());
    EXPECT_EQ(after.Value().leased, before.Value().leased);
    EXPECT_EQ(after.Value().written, before.Value().written);
    auto rowsAfter = viewer->List({});
    ASSERT_TRUE(rowsAfter.Ok());
    EXPECT_EQ(rowsAfter.Value().size(), rowsBefore.Value().size());
    PressOnce(*a, "station-a", pressed);
    ExpectOnServer(pressed, {a.get()});

    // The station stops with a press of it left taken: the other machine,
    // alone on the server under the name now, does not touch that row.
    auto held = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_TRUE(held.Ok() && held.Value().taken.size() == 1u);
    ASSERT_TRUE(SendPending(*a).Ok());
    a.reset();
    {
        auto clone = Open("station-a", "clone");
        ASSERT_TRUE(clone);
        EXPECT_FALSE(clone->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr()).Ok());
    }
    AttemptFilter taken;
    taken.outcome = Outcome::kTaken;
    auto left = viewer->List(taken);
    ASSERT_TRUE(left.Ok());
    ASSERT_EQ(left.Value().size(), 1u);
    EXPECT_EQ(left.Value()[0].mac, held.Value().taken[0].mac);
}

TEST_F(SharedLedgerTest, AnUploadNeverTurnsOneRowIntoAnother) {
    auto station = OpenPgLedger(PgTestOptions(m_connection, "station-z", "line-1"));
    ASSERT_TRUE(station.Ok()) << station.Error().message;
    Attempt row;
    row.id = 1;
    row.time = row.updated = "2026-12-01T10:00:00.000Z";
    row.station = "station-z";
    row.item = Item::kMac;
    row.mac = Mac(0x150);
    row.device = Nvr();
    row.outcome = Outcome::kWritten;
    ASSERT_TRUE(station.Value()->Upload({row}).Ok());
    ASSERT_TRUE(station.Value()->Flush().Ok());
    // The same id from another ledger: a failed press, or another MAC.
    Attempt failedPress = row;
    failedPress.mac.reset();
    failedPress.time = failedPress.updated = "2026-12-02T10:00:00.000Z";
    failedPress.outcome = Outcome::kFailed;
    Attempt otherMac = row;
    otherMac.mac = Mac(0x151);
    otherMac.updated = "2026-12-02T10:00:00.000Z";
    for (const Attempt& other : {failedPress, otherMac}) {
        auto done = station.Value()->Upload({other});
        ASSERT_FALSE(done.Ok());
        EXPECT_EQ(done.Error().kind, LedgerErrorKind::kRefused) << done.Error().message;
    }
    EXPECT_EQ(WrittenOnServer(), std::vector<uint64_t>{0x150});
    // The row itself sent again with a later state is taken.
    Attempt later = row;
    later.updated = "2026-12-02T10:00:00.000Z";
    later.message = "checked again";
    ASSERT_TRUE(station.Value()->Upload({later}).Ok());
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

TEST_F(SharedLedgerTest, TwoProgramsOfOneStationShareItsLeaseAndTheSecondGivesNothingBack) {
    // The window of station-a, with the rest of its lease in its list (far
    // from the half where it would top the lease up and read it anew).
    SharedLedgerOptions windowOptions = Options("station-a");
    windowOptions.leaseSize = 8;
    auto opened = OpenSharedLedger(windowOptions);
    ASSERT_TRUE(opened.Ok()) << opened.Error().message;
    std::unique_ptr<LedgerStore> window = std::move(opened.Value());
    std::set<uint64_t> pressed;
    PressOnce(*window, "window", pressed);
    // A command line of the same station starts meanwhile; with a lease of
    // one it would keep one MAC of what it gave back and leave the others
    // to the next station that leases.
    SharedLedgerOptions cliOptions = Options("station-a");
    cliOptions.leaseSize = 1;
    auto cli = OpenSharedLedger(cliOptions);
    ASSERT_TRUE(cli.Ok()) << cli.Error().message;
    auto other = Open("station-b");
    ASSERT_TRUE(other);
    for (int i = 0; i < 6; ++i) {
        PressOnce(*window, "window", pressed);
        PressOnce(*cli.Value(), "command line", pressed);
        PressOnce(*other, "station-b", pressed);
    }
    ExpectOnServer(pressed, {window.get(), cli.Value().get(), other.get()});
}

TEST_F(SharedLedgerTest, ATakePassesOverAMacThatAnotherProgramOfTheStationGaveBack) {
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        ASSERT_TRUE(Press(*a).Ok());
    }  // three MACs of its lease left in its ledger
    m_server.Stop();
    // Out of reach at their start: the first program (alone, so it gives the
    // old lease back once connected) and a second one that hands out from
    // that lease meanwhile.
    SharedLedgerOptions firstOptions = Options("station-a");
    firstOptions.leaseSize = 1;
    auto first = OpenSharedLedger(firstOptions);
    ASSERT_TRUE(first.Ok()) << first.Error().message;
    auto second = Open("station-a");
    ASSERT_TRUE(second);
    std::set<uint64_t> pressed = {0x100};
    PressOnce(*second, "second program", pressed);
    std::string error;
    ASSERT_TRUE(m_server.Start(&error)) << error;
    // The first gives back what no row uses and leases one anew; another
    // station leases the rest.
    ASSERT_TRUE(SendPending(*first.Value()).Ok());
    auto other = Open("station-b");
    ASSERT_TRUE(other);
    for (int i = 0; i < 4; ++i) {
        PressOnce(*second, "second program", pressed);
        PressOnce(*other, "station-b", pressed);
    }
    ExpectOnServer(pressed, {first.Value().get(), second.get(), other.get()});
}

TEST_F(SharedLedgerTest, AFlushWhoseStandbyNeverAnswersEndsByItsDeadlineAsAnUnknownOutcome) {
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        ASSERT_TRUE(Press(*a).Ok());
        ASSERT_TRUE(SendPending(*a).Ok());
    }
    // A synchronous standby is named that never connects: every confirmed
    // commit waits for it, past the server's statement time-out.
    std::string error;
    ASSERT_TRUE(m_server.Execute("ALTER SYSTEM SET synchronous_standby_names = 'absent'", &error)) << error;
    m_server.Stop();
    ASSERT_TRUE(m_server.Start(&error)) << error;
    PgLedgerOptions options = PgTestOptions(m_connection, "station-b", "line-1");
    options.statementTimeout = std::chrono::milliseconds{1000};
    auto unconfirmed = OpenPgLedger(options);
    ASSERT_FALSE(unconfirmed.Ok()) << "a commit the standby never confirmed was taken as confirmed";
    EXPECT_EQ(unconfirmed.Error().kind, LedgerErrorKind::kUnreachable);
    EXPECT_NE(unconfirmed.Error().message.find("unknown"), std::string::npos) << unconfirmed.Error().message;

    // A wait for the standby cancelled on the server (an operator, a
    // failover manager) ends the commit as done, with only a warning: its
    // outcome is unknown all the same.
    // (Another station: the commit given up above still holds its station's
    // row until the standby answers.)
    PgLedgerOptions patient = PgTestOptions(m_connection + " application_name=patient", "station-c", "line-1");
    patient.statementTimeout = std::chrono::milliseconds{120'000};
    std::optional<LedgerResult<std::unique_ptr<PgLedger>>> cancelled;
    std::thread opening([&] { cancelled.emplace(OpenPgLedger(patient)); });
    const bool waitCancelled = m_server.Execute(
        "DO $$ BEGIN FOR i IN 1..6000 LOOP PERFORM pg_stat_clear_snapshot(); "
        "PERFORM pg_cancel_backend(pid) FROM pg_stat_activity WHERE wait_event = 'SyncRep' "
        "AND application_name = 'patient'; IF FOUND THEN RETURN; END IF; PERFORM pg_sleep(0.01); END LOOP; "
        "RAISE 'no commit of the station waited for the standby'; END $$",
        &error);
    opening.join();
    ASSERT_TRUE(waitCancelled) << error;
    ASSERT_FALSE(cancelled->Ok()) << "a commit whose wait for the standby was cancelled was taken as confirmed";
    EXPECT_EQ(cancelled->Error().kind, LedgerErrorKind::kUnreachable);
    EXPECT_NE(cancelled->Error().message.find("may not have it on its standby"), std::string::npos)
        << cancelled->Error().message;

    // A station starts all the same, from its lease, and goes on once the
    // standby requirement is lifted.
    SharedLedgerOptions stationOptions = Options("station-a");
    stationOptions.remote.statementTimeout = std::chrono::milliseconds{1000};
    auto a = OpenSharedLedger(stationOptions);
    ASSERT_TRUE(a.Ok()) << a.Error().message;
    std::set<uint64_t> pressed = {0x100};
    PressOnce(*a.Value(), "station-a", pressed);
    ASSERT_TRUE(m_server.Execute("ALTER SYSTEM RESET synchronous_standby_names", &error)) << error;
    m_server.Stop();
    ASSERT_TRUE(m_server.Start(&error)) << error;
    ASSERT_TRUE(SendPending(*a.Value()).Ok());
    for (int i = 0; i < 6; ++i) PressOnce(*a.Value(), "station-a", pressed);
    ExpectOnServer(pressed, {a.Value().get()});
}

TEST_F(SharedLedgerTest, ALedgerAndADatabaseFromBeforeIdentitiesGoOnAndOnlyTheStationsOwnLedgerClaimsItsName) {
    std::set<uint64_t> pressed;
    {
        auto a = Open("station-a");
        ASSERT_TRUE(a);
        PressOnce(*a, "station-a", pressed);
        ASSERT_TRUE(SendPending(*a).Ok());
    }
    // As the ledger file and the database were before they kept identities.
    const std::string path = Options("station-a").path;
    ASSERT_EQ(RawExec(path, "DROP TABLE ledger_identity; ALTER TABLE attempts DROP COLUMN version; "
                            "ALTER TABLE attempts DROP COLUMN verified; "
                            "PRAGMA user_version = 4"),
              SQLITE_OK);
    std::string error;
    ASSERT_TRUE(m_server.Execute("DELETE FROM station_ledgers", &error, "korvo")) << error;

    // A new ledger under the name is not taken for the station's own: the
    // database has rows of the name that it never sent.
    {
        auto stranger = Open("station-a", "new-machine");
        ASSERT_TRUE(stranger);
        auto taken = stranger->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
        ASSERT_FALSE(taken.Ok());
        EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kOtherLedger);
        EXPECT_NE(taken.Error().message.find("never sent"), std::string::npos) << taken.Error().message;
    }
    // The station's own ledger, brought up to date, claims it and goes on.
    auto a = Open("station-a");
    ASSERT_TRUE(a);
    for (int i = 0; i < 5; ++i) PressOnce(*a, "station-a", pressed);
    ExpectOnServer(pressed, {a.get()});
}

TEST_F(SharedLedgerTest, AStationsLaterChangeOfARowWinsOverADecisionMadeOnAMachineWhoseClockIsAhead) {
    auto a = Open("station-a");
    ASSERT_TRUE(a);
    auto taken = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_TRUE(taken.Ok() && taken.Value().taken.size() == 1u);
    const Reservation held = taken.Value().taken[0];
    OutcomeUpdate doubt;
    doubt.outcome = Outcome::kInDoubt;
    doubt.message = "no answer from the device";
    ASSERT_TRUE(a->SetOutcome(held.id, doubt).Ok());
    ASSERT_TRUE(SendPending(*a).Ok());
    // An office machine, its clock a year ahead, frees the MAC.
    PgLedgerOptions office = PgTestOptions(m_connection, "office");
    office.clock = [] { return std::chrono::system_clock::now() + std::chrono::hours(24 * 365); };
    auto resolver = OpenPgLedger(office);
    ASSERT_TRUE(resolver.Ok()) << resolver.Error().message;
    ASSERT_TRUE(resolver.Value()->Resolve(held.mac, Resolution::kFree).Ok());
    // Then the device's answer reaches the station: it was written.
    OutcomeUpdate written;
    written.outcome = Outcome::kWritten;
    ASSERT_TRUE(a->SetOutcome(held.id, written).Ok());
    ASSERT_TRUE(SendPending(*a).Ok());
    EXPECT_EQ(WrittenOnServer(), std::vector<uint64_t>{MacToNumber(held.mac)});
}

}  // namespace
}  // namespace korvo::ledger
