/*
 * Checks that every LedgerStore backend keeps the same contract. Each TEST_P runs once on an
 * SQLite file in a private folder and once on a new database of a shared private PostgreSQL
 * server, as the Backend parameter picks. Stores opened under different station names share one
 * set of rows, which lets the tests play several stations or processes. The stepping clock puts
 * each stored time 1 ms after the previous one, which the time-filter and ordering checks rely on.
 * The cases cover taking and skipping, allowed outcome changes, in-doubt recovery and Resolve,
 * List filters, and takes from forked processes at once.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;

// Reduces reservations to their MAC numbers, in order, for compact comparisons.
std::vector<uint64_t> MacsOf(const std::vector<Reservation>& taken) {
    std::vector<uint64_t> macs;
    for (const Reservation& r : taken) macs.push_back(MacToNumber(r.mac));
    return macs;
}

// Returns the outcomes of the listed rows in List's order, newest first.
std::vector<Outcome> OutcomesOf(LedgerStore& store, AttemptFilter filter = {}) {
    std::vector<Outcome> outcomes;
    auto rows = store.List(filter);
    EXPECT_TRUE(rows.Ok());
    if (rows) {
        for (const Attempt& row : rows.Value()) outcomes.push_back(row.outcome);
    }
    return outcomes;
}

// Every backend of LedgerStore keeps the same contract: each case runs on an
// SQLite file and on a database of a private PostgreSQL server.
enum class Backend { kSqlite, kPostgres };

class LedgerStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // SQLite needs no setup. For PostgreSQL each test gets its own new database, so rows of one
    // test never reach another while the server is shared.
    void SetUp() override {
        if (GetParam() != Backend::kPostgres) return;
        std::string error;
        pgtesting::PgServer* server = pgtesting::SharedPgServer(&error);
        ASSERT_TRUE(server) << error;
        m_connection = pgtesting::NewDatabase(*server, &error);
        ASSERT_FALSE(m_connection.empty()) << error;
    }

    LedgerResult<std::unique_ptr<LedgerStore>> OpenStore(const std::string& station) {
        if (GetParam() == Backend::kSqlite) {
            LedgerOptions options = TestOptions(station);
            // A 10 s busy wait lets forked children queue behind one another instead of failing as
            // locked.
            options.busyWait = std::chrono::milliseconds{10000};  // processes taking at once wait for each other
            return OpenSqliteLedger(m_path, options);
        }
        auto opened = OpenPgLedger(pgtesting::PgTestOptions(m_connection, station));
        if (!opened) return opened.Error();
        // The PostgreSQL store is converted to the LedgerStore base pointer that both backends
        // return.
        return std::unique_ptr<LedgerStore>(std::move(opened.Value()));
    }
    std::unique_ptr<LedgerStore> Open(const std::string& station = "station-a") {
        auto opened = OpenStore(station);
        if (!opened) {
            ADD_FAILURE() << opened.Error().message;
            return nullptr;
        }
        return std::move(opened.Value());
    }

    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
    std::string m_connection;
};

// The suffixes Sqlite and Postgres name each instantiation in test output.
INSTANTIATE_TEST_SUITE_P(Backends, LedgerStoreTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(LedgerStoreTest, AFailedWriteGivesTheMacBackAndAWrittenOneIsNeverTakenAgain) {
    auto store = Open();
    ASSERT_TRUE(store);
    // 0x10 is taken and then failed, so it goes back to the range.
    const Reservation first = TakeOne(*store, 0x10, 0x20);
    EXPECT_EQ(MacToNumber(first.mac), 0x10u);
    Settle(*store, first.id, Outcome::kFailed);

    // Part of the range's contract: a failure does not consume the MAC.
    const Reservation again = TakeOne(*store, 0x10, 0x20);
    EXPECT_EQ(MacToNumber(again.mac), 0x10u);
    Settle(*store, again.id, Outcome::kWritten);

    // A begin moved back by hand passes over the used MAC and records why.
    auto next = store->TakeMacs(TakeRange{Mac(0x10), Mac(0x20)}, 1, Nvr());
    ASSERT_TRUE(next.Ok()) << next.Error().message;
    ASSERT_EQ(next.Value().taken.size(), 1u);
    EXPECT_EQ(MacToNumber(next.Value().taken[0].mac), 0x11u);
    ASSERT_EQ(next.Value().skipped.size(), 1u);
    EXPECT_EQ(MacToNumber(next.Value().skipped[0].mac), 0x10u);
    EXPECT_EQ(next.Value().skipped[0].because, Outcome::kWritten);
    EXPECT_EQ(next.Value().skipped[0].station, "station-a");

    AttemptFilter skippedRows;
    skippedRows.outcome = Outcome::kSkipped;
    auto rows = store->List(skippedRows);
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value().size(), 1u);
    EXPECT_EQ(rows.Value()[0].mac, Mac(0x10));
    EXPECT_NE(rows.Value()[0].message.find("00:00:00:00:00:10 skipped: written"), std::string::npos)
        << rows.Value()[0].message;
    // Nothing is deleted: every attempt is still there, newest first.
    EXPECT_EQ(OutcomesOf(*store), (std::vector<Outcome>{Outcome::kTaken, Outcome::kSkipped, Outcome::kWritten,
                                                        Outcome::kFailed}));
}

TEST_P(LedgerStoreTest, TakesBlocksAheadAndRunsOutAtTheEnd) {
    auto store = Open();
    ASSERT_TRUE(store);
    // 0x02 is written first, so a block of three from 0x01 gets 01, 03 and 04 and skips 02.
    Settle(*store, TakeOne(*store, 0x02, 0x03).id, Outcome::kWritten);  // 02 used

    auto block = store->TakeMacs(TakeRange{Mac(0x01), Mac(0x06)}, 3, Nvr());
    ASSERT_TRUE(block.Ok()) << block.Error().message;
    EXPECT_EQ(MacsOf(block.Value().taken), (std::vector<uint64_t>{0x01, 0x03, 0x04}));
    EXPECT_EQ(block.Value().skipped.size(), 1u);

    // Only 05 is left before the end, which is never handed out.
    auto rest = store->TakeMacs(TakeRange{Mac(0x01), Mac(0x06)}, 3, Nvr());
    ASSERT_TRUE(rest.Ok());
    EXPECT_EQ(MacsOf(rest.Value().taken), (std::vector<uint64_t>{0x05}));

    struct Case {
        uint64_t from, end;
    } exhausted[] = {{0x01, 0x06}, {0x06, 0x06}, {0x07, 0x06}};
    for (const Case& c : exhausted) {
        auto none = store->TakeMacs(TakeRange{Mac(c.from), Mac(c.end)}, 1, Nvr());
        ASSERT_TRUE(none.Ok());
        EXPECT_TRUE(none.Value().taken.empty()) << c.from << ".." << c.end;
    }
    // The top of the 48-bit space is a range like any other.
    auto top = store->TakeMacs(TakeRange{Mac(0xFFFFFFFFFFFEu), Mac(0xFFFFFFFFFFFFu)}, 2, Nvr());
    ASSERT_TRUE(top.Ok());
    EXPECT_EQ(MacsOf(top.Value().taken), (std::vector<uint64_t>{0xFFFFFFFFFFFEu}));
}

// Taken may go to written, failed or in doubt, and in doubt may go to written or failed. Settled
// rows stay as they are, and skipped or taken is never a target. Each case takes its own one-MAC
// range from 0x100 upward, so the cases do not meet.
TEST_P(LedgerStoreTest, OutcomesChangeOnlyFromTakenOrInDoubt) {
    auto store = Open();
    ASSERT_TRUE(store);
    struct Case {
        Outcome first;    // stored on a fresh taken row (kTaken: none)
        Outcome second;   // then asked for
        bool allowed;
    } cases[] = {
        {Outcome::kTaken, Outcome::kWritten, true},     {Outcome::kTaken, Outcome::kFailed, true},
        {Outcome::kTaken, Outcome::kInDoubt, true},     {Outcome::kInDoubt, Outcome::kWritten, true},
        {Outcome::kInDoubt, Outcome::kFailed, true},    {Outcome::kWritten, Outcome::kFailed, false},
        {Outcome::kFailed, Outcome::kWritten, false},   {Outcome::kTaken, Outcome::kSkipped, false},
        {Outcome::kTaken, Outcome::kTaken, false},
    };
    uint64_t next = 0x100;
    for (const Case& c : cases) {
        const Reservation r = TakeOne(*store, next, next + 1);
        ++next;
        // When first is kTaken, the row is left as taken before the second request.
        if (c.first != Outcome::kTaken) Settle(*store, r.id, c.first);
        OutcomeUpdate update;
        update.outcome = c.second;
        auto done = store->SetOutcome(r.id, update);
        EXPECT_EQ(done.Ok(), c.allowed) << OutcomeText(c.first) << " -> " << OutcomeText(c.second);
        if (!done.Ok()) {
            EXPECT_EQ(done.Error().kind, LedgerErrorKind::kRefused);
        }
    }
    OutcomeUpdate update;
    // An id that no row has gives kNotFound, which is kept apart from the kRefused of a disallowed
    // change.
    auto missing = store->SetOutcome(999999, update);
    ASSERT_FALSE(missing.Ok());
    EXPECT_EQ(missing.Error().kind, LedgerErrorKind::kNotFound);
}

TEST_P(LedgerStoreTest, TheOutcomeCanNameTheDeviceOfAMacTakenAhead) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The MAC is taken with an empty device, and the outcome fills in the device afterwards.
    const Reservation r = TakeOne(*store, 1, 2, DeviceRef{});
    OutcomeUpdate update;
    update.outcome = Outcome::kWritten;
    update.device = Nvr("10.0.0.5", 80);
    update.device->name = "nvr-7";
    update.device->model = "N8";
    update.device->reportedMac = Mac(0xABCDEF);
    ASSERT_TRUE(store->SetOutcome(r.id, update).Ok());
    auto rows = store->List({});
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value().size(), 1u);
    const Attempt& row = rows.Value()[0];
    EXPECT_EQ(row.device.address, "10.0.0.5");
    EXPECT_EQ(row.device.port, 80);
    EXPECT_EQ(row.device.name, "nvr-7");
    EXPECT_EQ(row.device.model, "N8");
    EXPECT_EQ(row.device.reportedMac, Mac(0xABCDEF));
    // The row's time is the clock's first reading, taken at the take. Updated comes from a later
    // reading at SetOutcome.
    EXPECT_EQ(row.time, "2026-12-12T08:00:00.000Z");
    EXPECT_GT(row.updated, row.time);
}

TEST_P(LedgerStoreTest, RowsLeftTakenByAnEndedProcessBecomeInDoubtAndStayUsed) {
    int64_t leftTaken = 0;
    {
        auto crashed = Open();
        ASSERT_TRUE(crashed);
        // The store is destroyed without any outcome, as an ended process would leave it.
        leftTaken = TakeOne(*crashed, 0x40, 0x50).id;
    }  // as if the process had died: the outcome was never stored

    {
        // A second process of another station does not touch this station's rows.
        auto other = Open("station-b");
        ASSERT_TRUE(other);
        EXPECT_EQ(OutcomesOf(*other), (std::vector<Outcome>{Outcome::kTaken}));
    }
    auto store = Open();
    ASSERT_TRUE(store);
    // Opening under the same station, with no store of that station left open, turns its leftover
    // taken row into in doubt.
    EXPECT_EQ(OutcomesOf(*store), (std::vector<Outcome>{Outcome::kInDoubt}));

    // Never handed out again by itself...
    EXPECT_EQ(MacToNumber(TakeOne(*store, 0x40, 0x50).mac), 0x41u);
    // ...until an operator decides. Written keeps it used; free gives it back.
    auto resolved = store->Resolve(Mac(0x40), Resolution::kFree);
    ASSERT_TRUE(resolved.Ok()) << resolved.Error().message;
    EXPECT_EQ(resolved.Value().id, leftTaken);
    EXPECT_EQ(resolved.Value().outcome, Outcome::kFailed);
    auto rows = store->List({});
    ASSERT_TRUE(rows.Ok());
    // List is newest first, so back() is the oldest row, the one left taken.
    const Attempt& decided = rows.Value().back();
    EXPECT_EQ(decided.id, leftTaken);
    EXPECT_EQ(decided.resolution, Resolution::kFree);
    EXPECT_EQ(decided.resolvedStation, "station-a");
    EXPECT_FALSE(decided.resolvedTime.empty());
    EXPECT_EQ(MacToNumber(TakeOne(*store, 0x40, 0x50).mac), 0x40u);
}

TEST_P(LedgerStoreTest, TakenRowsOfAProcessStillRunningAreLeftAlone) {
    auto running = Open();
    ASSERT_TRUE(running);
    const Reservation r = TakeOne(*running, 1, 9);
    // Another process of the same station opens the ledger meanwhile.
    auto tool = Open();
    ASSERT_TRUE(tool);
    EXPECT_EQ(OutcomesOf(*tool), (std::vector<Outcome>{Outcome::kTaken}));
    auto refused = tool->Resolve(Mac(1), Resolution::kFree);
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().kind, LedgerErrorKind::kRefused);
    Settle(*running, r.id, Outcome::kWritten);
    // The tool sees the running store's settlement, since both read the same file or database.
    EXPECT_EQ(OutcomesOf(*tool), (std::vector<Outcome>{Outcome::kWritten}));
}

TEST_P(LedgerStoreTest, ResolveRefusesWhatIsNotInDoubt) {
    auto store = Open();
    ASSERT_TRUE(store);
    Settle(*store, TakeOne(*store, 1, 2).id, Outcome::kWritten);
    Settle(*store, TakeOne(*store, 2, 3).id, Outcome::kFailed);
    struct Case {
        uint64_t mac;
        LedgerErrorKind kind;
    } cases[] = {{1, LedgerErrorKind::kRefused}, {2, LedgerErrorKind::kNotFound}, {7, LedgerErrorKind::kNotFound}};
    for (const Case& c : cases) {
        for (Resolution resolution : {Resolution::kWritten, Resolution::kFree}) {
            auto result = store->Resolve(Mac(c.mac), resolution);
            ASSERT_FALSE(result.Ok()) << c.mac;
            EXPECT_EQ(result.Error().kind, c.kind) << c.mac;
        }
    }
}

TEST_P(LedgerStoreTest, ListFiltersAndOrdersNewestFirst) {
    auto store = Open();
    ASSERT_TRUE(store);
    DeviceRef a = Nvr("10.0.0.1", 80);
    a.reportedMac = Mac(0xA0);
    const DeviceRef b = Nvr("10.0.0.2", 80);
    const Reservation r1 = TakeOne(*store, 1, 9, a);  // 08:00:00.000
    Settle(*store, r1.id, Outcome::kWritten);          // .001
    // Rows get ids 1 to 5 in order: take r1, SN-1, skip of 01, take r2, SN-2. Settle adds no row.
    ASSERT_TRUE(store->RecordSn(a, "SN-1", Mac(1), Outcome::kWritten, "Setting Success").Ok());  // .002
    const Reservation r2 = TakeOne(*store, 1, 9, b);   // skips 01 (.003), takes 02 (.004)
    Settle(*store, r2.id, Outcome::kFailed);           // .005
    ASSERT_TRUE(store->RecordSn(b, "SN-2", std::nullopt, Outcome::kWritten, "Setting Success").Ok());  // .006

    auto ids = [&](AttemptFilter filter) {
        std::vector<int64_t> result;
        auto rows = store->List(filter);
        EXPECT_TRUE(rows.Ok());
        if (rows) {
            for (const Attempt& row : rows.Value()) result.push_back(row.id);
        }
        return result;
    };
    struct Case {
        const char* what;
        AttemptFilter filter;
        std::vector<int64_t> expected;
    };
    AttemptFilter byMac, byReportedMac, bySn, byAddress, byOutcome, byTime, limited;
    byMac.mac = Mac(1);
    // The MAC filter also matches a device's reported MAC, so 0xA0 finds rows 1 and 2 of device a.
    byReportedMac.mac = Mac(0xA0);
    bySn.sn = "SN-2";
    byAddress.address = "10.0.0.2";
    byOutcome.outcome = Outcome::kSkipped;
    byTime.since = "2026-12-12T08:00:00.003Z";
    byTime.until = "2026-12-12T08:00:00.006Z";
    limited.limit = 2;
    // MAC 1 matches the take, the SN row that names it, and the skip row. The time window .003 to
    // .006 takes rows 3 and 4, leaving out row 5 at .006, and goes by the time a row was made, not
    // by when it was settled.
    const Case cases[] = {
        {"all", {}, {5, 4, 3, 2, 1}},
        {"MAC, also as the row's MAC of the press", byMac, {3, 2, 1}},
        {"MAC the device reported", byReportedMac, {2, 1}},
        {"SN", bySn, {5}},
        {"address", byAddress, {5, 4, 3}},
        {"outcome", byOutcome, {3}},
        {"time, since inclusive and until exclusive", byTime, {4, 3}},
        {"limit keeps the newest", limited, {5, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.filter), c.expected) << c.what;
}

TEST_P(LedgerStoreTest, ProcessesTakingAtOnceNeverShareAMac) {
    constexpr int kProcesses = 3;
    constexpr int kTakes = 25;
    { ASSERT_TRUE(Open()); }  // made once, so the children only open it
    TakeInChildren(
        kProcesses, kTakes, TakeRange{Mac(1), Mac(1000)},
        [&](int p) { return OpenStore("station-" + std::to_string(p)); }, [](int) { return Outcome::kWritten; });
    auto store = Open();
    ASSERT_TRUE(store);
    const std::multiset<uint64_t> macs = WrittenMacs(*store);
    EXPECT_EQ(macs.size(), size_t(kProcesses * kTakes));
    // A set no smaller than the multiset means no MAC was written twice across the processes.
    EXPECT_EQ(std::set<uint64_t>(macs.begin(), macs.end()).size(), macs.size());
}

}  // namespace
}  // namespace korvo::ledger
