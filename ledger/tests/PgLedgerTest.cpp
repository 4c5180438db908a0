// What only the PostgreSQL ledger does: named ranges that several stations
// draw from, and the faults of a server: bad settings, refused logins, no
// answer, a server restarted under a station.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/web/testing/Loopback.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using pgtesting::PgTestOptions;

SharedRange Range(std::string name, uint64_t begin, uint64_t end) {
    SharedRange range;
    range.name = std::move(name);
    range.begin = Mac(begin);
    range.end = Mac(end);
    return range;
}

class PgLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_server = pgtesting::SharedPgServer(&error);
        ASSERT_TRUE(m_server) << error;
        m_connection = pgtesting::NewDatabase(*m_server, &error);
        ASSERT_FALSE(m_connection.empty()) << error;
    }
    std::unique_ptr<PgLedger> Open(const std::string& station = "station-a", const std::string& range = {}) {
        auto opened = OpenPgLedger(PgTestOptions(m_connection, station, range));
        if (!opened) {
            ADD_FAILURE() << opened.Error().message;
            return nullptr;
        }
        return std::move(opened.Value());
    }
    void CreateRange(const std::string& name, uint64_t begin, uint64_t end) {
        EXPECT_EQ(pgtesting::CreateRange(m_connection, name, begin, end), "");
    }

    pgtesting::PgServer* m_server = nullptr;
    std::string m_connection;
};

TEST_F(PgLedgerTest, StationsOfOneRangeTakeInTurnAndGivenBackMacsGoFirst) {
    CreateRange("line-1", 0x100, 0x105);
    auto a = Open("station-a", "line-1");
    auto b = Open("station-b", "line-1");
    ASSERT_TRUE(a && b);
    // The range argument is the station's own Account.ini; the named range wins.
    const Reservation first = TakeOne(*a, 0x900, 0x999);
    const Reservation second = TakeOne(*b, 0x900, 0x999);
    EXPECT_EQ(MacToNumber(first.mac), 0x100u);
    EXPECT_EQ(MacToNumber(second.mac), 0x101u);
    Settle(*a, first.id, Outcome::kFailed);
    Settle(*b, second.id, Outcome::kWritten);

    // The MAC a's device refused goes to the next device of any station.
    EXPECT_EQ(MacToNumber(TakeOne(*b, 0, 1).mac), 0x100u);
    auto block = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 5, Nvr());
    ASSERT_TRUE(block.Ok()) << block.Error().message;
    ASSERT_EQ(block.Value().taken.size(), 3u);  // 102..104, then the range is used up
    EXPECT_EQ(MacToNumber(block.Value().taken.back().mac), 0x104u);

    // Freed by an operator after a doubt: given back too.
    Settle(*a, block.Value().taken[0].id, Outcome::kInDoubt);
    ASSERT_TRUE(a->Resolve(block.Value().taken[0].mac, Resolution::kFree).Ok());
    EXPECT_EQ(MacToNumber(TakeOne(*b, 0, 1).mac), 0x102u);
    auto none = a->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_TRUE(none.Ok());
    EXPECT_TRUE(none.Value().taken.empty());

    auto report = a->ShowRange("line-1");
    ASSERT_TRUE(report.Ok()) << report.Error().message;
    EXPECT_EQ(report.Value().size, 5);
    EXPECT_EQ(report.Value().written, 1);
    EXPECT_EQ(report.Value().taken, 4);
    EXPECT_EQ(report.Value().free, 0);
    // Every row carries its station.
    auto rows = a->List({});
    ASSERT_TRUE(rows.Ok());
    std::set<std::string> stations;
    for (const Attempt& row : rows.Value()) stations.insert(row.station);
    EXPECT_EQ(stations, (std::set<std::string>{"station-a", "station-b"}));
}

TEST_F(PgLedgerTest, RangesNeverOverlapAndALockedRangeHandsOutNothing) {
    CreateRange("line-1", 0x100, 0x200);
    auto admin = Open("admin");
    ASSERT_TRUE(admin);
    struct Case {
        const char* what;
        SharedRange range;
        const char* says;
    } refused[] = {
        {"inside", Range("x", 0x180, 0x190), "overlaps range line-1"},
        {"across the end", Range("x", 0x1FF, 0x300), "overlaps range line-1"},
        {"across the begin", Range("x", 0x50, 0x101), "overlaps range line-1"},
        {"empty", Range("x", 0x300, 0x300), "would hold no MAC"},
        {"name taken", Range("line-1", 0x300, 0x400), "exists already"},
    };
    for (const Case& c : refused) {
        auto done = admin->CreateRange(c.range);
        ASSERT_FALSE(done.Ok()) << c.what;
        EXPECT_EQ(done.Error().kind, LedgerErrorKind::kRefused) << c.what;
        EXPECT_NE(done.Error().message.find(c.says), std::string::npos) << done.Error().message;
    }
    // Touching is not overlapping: the end is not part of a range.
    ASSERT_TRUE(admin->CreateRange(Range("line-2", 0x200, 0x300)).Ok());
    auto ranges = admin->ListRanges();
    ASSERT_TRUE(ranges.Ok());
    ASSERT_EQ(ranges.Value().size(), 2u);
    EXPECT_EQ(ranges.Value()[1].name, "line-2");

    ASSERT_TRUE(admin->LockRange("line-1", true).Ok());
    auto station = Open("station-a", "line-1");
    ASSERT_TRUE(station);
    auto taken = station->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_FALSE(taken.Ok());
    EXPECT_EQ(taken.Error().kind, LedgerErrorKind::kRefused);
    EXPECT_NE(taken.Error().message.find("range line-1 is locked"), std::string::npos) << taken.Error().message;
    ASSERT_TRUE(admin->LockRange("line-1", false).Ok());
    EXPECT_EQ(MacToNumber(TakeOne(*station, 0, 1).mac), 0x100u);

    auto unknown = admin->LockRange("line-9", true);
    ASSERT_FALSE(unknown.Ok());
    EXPECT_EQ(unknown.Error().kind, LedgerErrorKind::kNotFound);
}

TEST_F(PgLedgerTest, ProcessesDrawingFromOneRangeNeverShareAMac) {
    constexpr int kProcesses = 4;
    constexpr int kTakes = 50;
    CreateRange("line-1", 0x1000, 0x2000);
    TakeInChildren(
        kProcesses, kTakes, TakeRange{Mac(0), Mac(1)},
        [&](int p) -> LedgerResult<std::unique_ptr<LedgerStore>> {
            auto opened = OpenPgLedger(PgTestOptions(m_connection, "station-" + std::to_string(p), "line-1"));
            if (!opened) return opened.Error();
            return std::unique_ptr<LedgerStore>(std::move(opened.Value()));
        },
        // Every third is refused by its device and given back to the range.
        [](int i) { return i % 3 == 0 ? Outcome::kFailed : Outcome::kWritten; });
    auto store = Open("viewer");
    ASSERT_TRUE(store);
    const std::multiset<uint64_t> macs = WrittenMacs(*store);
    EXPECT_EQ(std::set<uint64_t>(macs.begin(), macs.end()).size(), macs.size());
    EXPECT_EQ(macs.size(), size_t(kProcesses * (kTakes - (kTakes + 2) / 3)));
    // Given-back MACs were taken again: the written ones fill the range from its begin.
    EXPECT_EQ(*macs.rbegin() - *macs.begin(), macs.size() - 1) << "no gap when nothing is in doubt";
}

bool IsOneLine(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

TEST_F(PgLedgerTest, BadSettingsAndServersThatDoNotAnswerGetAClearErrorNotAHang) {
    // A port that accepts connections and never answers: the kernel completes
    // the handshake, nothing reads.
    std::uint16_t silentPort = 0;
    const int silent = web::testing::ListenOnLoopback(16, &silentPort);
    ASSERT_GE(silent, 0);
    const std::string silentConnection = "host=127.0.0.1 port=" + std::to_string(silentPort) + " connect_timeout=2";
    CreateRange("line-1", 1, 100);
    struct Case {
        const char* what;
        std::string connection;
        std::string range;
        LedgerErrorKind kind;
        const char* says;
    } cases[] = {
        {"bad connection string", "host=127.0.0.1 port", "", LedgerErrorKind::kCannotOpen, "connection string"},
        {"wrong password", m_server->ConnectionStringWithPassword("wrong"), "", LedgerErrorKind::kLoginRefused,
         "refused the login"},
        {"nothing listens", "host=127.0.0.1 port=" + std::to_string(web::testing::FreeLoopbackPort()), "",
         LedgerErrorKind::kUnreachable, "cannot be reached"},
        {"no answer", silentConnection, "", LedgerErrorKind::kUnreachable, "timeout"},
        {"no such database", m_server->ConnectionString("nowhere"), "", LedgerErrorKind::kCannotOpen,
         "does not exist"},
        {"no such range", m_connection, "line-9", LedgerErrorKind::kNotFound, "range line-9 does not exist"},
    };
    for (const Case& c : cases) {
        auto opened = OpenPgLedger(PgTestOptions(c.connection, "station-a", c.range));
        ASSERT_FALSE(opened.Ok()) << c.what;
        EXPECT_EQ(opened.Error().kind, c.kind) << c.what << ": " << opened.Error().message;
        EXPECT_TRUE(IsOneLine(opened.Error().message)) << opened.Error().message;
        EXPECT_NE(opened.Error().message.find(c.says), std::string::npos) << c.what << ": " << opened.Error().message;
    }
    close(silent);
}

TEST_F(PgLedgerTest, ADatabaseOfANewerSchemaOrOfAnotherProgramIsRefusedAndLeftAsItIs) {
    std::string error;
    const auto database = [](const std::string& connection) {
        const size_t at = connection.find("dbname=") + 7;
        return connection.substr(at, connection.find(' ', at) - at);
    };
    { ASSERT_TRUE(Open()); }
    const std::string newer = m_connection;
    ASSERT_TRUE(m_server->Execute("UPDATE korvo_ledger_meta SET value = '7' WHERE key = 'schema'", &error,
                                  database(newer)))
        << error;
    const std::string other = pgtesting::NewDatabase(*m_server, &error);
    ASSERT_TRUE(m_server->Execute("CREATE TABLE attempts (photo text)", &error, database(other)))
        << error;
    struct Case {
        const char* what;
        std::string connection;
        LedgerErrorKind kind;
        const char* says;
    } cases[] = {
        {"newer schema", newer, LedgerErrorKind::kNewerSchema, "schema 7, this version reads up to 3"},
        {"another program's table", other, LedgerErrorKind::kNotALedger, "another program"},
    };
    for (const Case& c : cases) {
        for (bool readOnly : {false, true}) {
            PgLedgerOptions options = PgTestOptions(c.connection);
            options.readOnly = readOnly;
            auto opened = OpenPgLedger(options);
            ASSERT_FALSE(opened.Ok()) << c.what;
            EXPECT_EQ(opened.Error().kind, c.kind) << c.what;
            EXPECT_NE(opened.Error().message.find(c.says), std::string::npos) << opened.Error().message;
        }
    }
    // Left as it was: still schema 7, and no table of ours beside the other program's.
    ASSERT_TRUE(m_server->Execute("DO $$ BEGIN IF (SELECT value FROM korvo_ledger_meta WHERE key = 'schema') <> '7' "
                                  "THEN RAISE EXCEPTION 'changed'; END IF; END $$",
                                  &error, database(newer)))
        << error;
    ASSERT_TRUE(m_server->Execute("DO $$ BEGIN IF to_regclass('ranges') IS NOT NULL THEN RAISE EXCEPTION 'made'; "
                                  "END IF; END $$",
                                  &error, database(other)))
        << error;
}

TEST_F(PgLedgerTest, AServerRestartedUnderAStationLosesNothingAndTheNextOpenGoesOn) {
    CreateRange("line-1", 0x10, 0x20);
    auto station = Open("station-a", "line-1");
    ASSERT_TRUE(station);
    const Reservation before = TakeOne(*station, 0, 1);
    Settle(*station, before.id, Outcome::kWritten);
    // Taken on disk before it returns (and with it every earlier change, the
    // outcome above too, which alone is not flushed); its press never ends.
    EXPECT_EQ(MacToNumber(TakeOne(*station, 0, 1).mac), 0x11u);

    // A crash of the server: the connection is gone under the station.
    m_server->Kill();
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
    auto lost = station->TakeMacs(TakeRange{Mac(0), Mac(1)}, 1, Nvr());
    ASSERT_FALSE(lost.Ok());
    EXPECT_EQ(lost.Error().kind, LedgerErrorKind::kUnreachable) << lost.Error().message;
    EXPECT_TRUE(IsOneLine(lost.Error().message)) << lost.Error().message;

    // Opened anew, as the station's MAC source does at its next press.
    station = Open("station-a", "line-1");
    ASSERT_TRUE(station);
    EXPECT_EQ(MacToNumber(TakeOne(*station, 0, 1).mac), 0x12u);
    auto rows = station->List({});
    ASSERT_TRUE(rows.Ok());
    std::map<uint64_t, Outcome> outcomes;
    for (const Attempt& row : rows.Value()) outcomes[MacToNumber(row.mac.value_or(MacAddress{}))] = row.outcome;
    // The press cut off by the crash is in doubt, never handed out again by itself.
    EXPECT_EQ(outcomes, (std::map<uint64_t, Outcome>{
                            {0x10, Outcome::kWritten}, {0x11, Outcome::kInDoubt}, {0x12, Outcome::kTaken}}));
}

TEST_F(PgLedgerTest, AnUploadIsStoredWholeOrNotAtAllAndSentAgainChangesNothing) {
    auto a = Open("station-a");
    auto viewer = Open("viewer");
    ASSERT_TRUE(a && viewer);
    // Rows as a station makes them in its own ledger: its ids, its times; a
    // message with what the array syntax must keep apart.
    auto row = [](int64_t id, uint64_t mac, Outcome outcome, std::string message) {
        Attempt attempt;
        attempt.id = id;
        attempt.time = attempt.updated = "2026-12-12T08:00:0" + std::to_string(id) + ".000Z";
        attempt.station = "station-a";
        attempt.item = Item::kMac;
        attempt.device = Nvr();
        attempt.mac = Mac(mac);
        attempt.outcome = outcome;
        attempt.message = std::move(message);
        return attempt;
    };
    auto onServer = [&] {
        std::map<uint64_t, std::pair<Outcome, std::string>> rows;
        auto listed = viewer->List({});
        EXPECT_TRUE(listed.Ok());
        if (listed) {
            for (const Attempt& r : listed.Value()) {
                EXPECT_TRUE(rows.emplace(MacToNumber(*r.mac), std::pair{r.outcome, r.message}).second) << "twice";
            }
        }
        return rows;
    };
    const std::vector<Attempt> first = {row(1, 0x10, Outcome::kTaken, ""),
                                        row(2, 0x11, Outcome::kFailed, "said \"no\", {twice}, NULL, C:\\tmp")};
    ASSERT_TRUE(a->Upload(first).Ok());
    // Cut off after the server stored it, and sent again with row 1 changed meanwhile.
    std::vector<Attempt> again = first;
    again[0].outcome = Outcome::kWritten;
    again[0].updated = "2026-12-12T08:00:05.000Z";
    ASSERT_TRUE(a->Upload(again).Ok());
    const std::map<uint64_t, std::pair<Outcome, std::string>> stored = {
        {0x10, {Outcome::kWritten, ""}}, {0x11, {Outcome::kFailed, "said \"no\", {twice}, NULL, C:\\tmp"}}};
    EXPECT_EQ(onServer(), stored);
    // The first upload again, late: the upload of a station that died, which
    // reached the server after the station's next start sent the row anew.
    ASSERT_TRUE(a->Upload(first).Ok());
    EXPECT_EQ(onServer(), stored);
    // A batch the server refuses (its last row would hold MAC 0x10 a second
    // time) leaves nothing behind, not even its first row.
    auto refused = a->Upload({row(3, 0x12, Outcome::kWritten, ""), row(4, 0x10, Outcome::kWritten, "")});
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(onServer(), stored);

    // The station dies with a row sent as taken and starts again: the server
    // marks the row in doubt, and what the station's own ledger knew of it
    // is kept when it comes, though it is older than the start.
    // (Both of its states are older than the server's clock at the start.)
    Attempt taken = row(5, 0x13, Outcome::kTaken, "");
    taken.time = taken.updated = "2026-12-12T07:59:58.000Z";
    ASSERT_TRUE(a->Upload({taken}).Ok());
    a.reset();
    a = Open("station-a");
    ASSERT_TRUE(a);
    EXPECT_EQ(onServer().at(0x13).first, Outcome::kInDoubt);
    Attempt settled = taken;
    settled.outcome = Outcome::kWritten;
    settled.updated = "2026-12-12T07:59:59.000Z";
    ASSERT_TRUE(a->Upload({settled}).Ok());
    EXPECT_EQ(onServer().at(0x13).first, Outcome::kWritten);
}

}  // namespace
}  // namespace korvo::ledger
