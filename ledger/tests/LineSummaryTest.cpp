// The line's figures read back from rows of several stations, the indexes
// they need brought into an older ledger, and the read-only opening the page
// uses.
#include <gtest/gtest.h>

#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;

// What the schemas after 1 added, taken away again: a ledger as schema 1 left it.
constexpr char kBackToSchema1[] =
    "DROP TRIGGER attempts_used_insert; DROP TRIGGER attempts_used_update; DROP TRIGGER attempts_used_delete; "
    "DROP TRIGGER attempts_count_insert; DROP TRIGGER attempts_count_update; DROP TRIGGER attempts_count_delete; "
    "DROP TABLE used_mac_blocks; DROP TABLE attempt_counts; DROP INDEX attempts_outcome_time; "
    "DROP TABLE lease_macs; DROP TABLE uploaded_rows; "
    "DROP TABLE ledger_identity; ALTER TABLE attempts DROP COLUMN version; "
    "ALTER TABLE attempts DROP COLUMN verified; PRAGMA user_version = 1";

class LineSummaryTest : public ::testing::Test {
protected:
    // Station a: MAC 1 written, 2 and 3 refused, an SN written. Station b:
    // MAC 4 written, MAC 5 in doubt. Each station's clock starts at 08:00:00.000.
    void Fill() {
        // Station a keeps its store open while b opens the same file, so rows from both stations
        // land in one ledger, each under the station name given to TestOptions.
        auto a = OpenOrFail(m_path, TestOptions("a"));
        ASSERT_TRUE(a);
        // TakeOne takes one MAC from the range from..end, end excluded (here MAC 1), and Settle
        // gives that row its outcome.
        Settle(*a, TakeOne(*a, 1, 2).id, Outcome::kWritten);
        Settle(*a, TakeOne(*a, 2, 3).id, Outcome::kFailed);
        Settle(*a, TakeOne(*a, 3, 4).id, Outcome::kFailed);
        // The SN row refers to MAC 1 but counts in snsWrittenToday, so macsWrittenToday for a
        // stays 1.
        ASSERT_TRUE(a->RecordSn(Nvr(), "SN-1", Mac(1), Outcome::kWritten, "").Ok());
        auto b = OpenOrFail(m_path, TestOptions("b"));
        ASSERT_TRUE(b);
        Settle(*b, TakeOne(*b, 4, 5).id, Outcome::kWritten);
        // Left in doubt, MAC 5 keeps counting as used in rangeLeft and in b's inDoubt, even for a
        // later day, as the first test shows.
        Settle(*b, TakeOne(*b, 5, 6).id, Outcome::kInDoubt);
    }
    SummaryQuery Query() const {
        SummaryQuery query;
        query.hourStart = "2026-12-12T08:00:00.000Z";
        query.dayStart = "2026-12-12T00:00:00.000Z";
        query.rateStart = "2026-12-12T07:00:00.000Z";
        // From Mac(1) to Mac(10), end excluded: 9 MACs, as ExpectFilled's rangeSize says.
        query.rangeFrom = Mac(1);
        query.rangeEnd = Mac(10);
        return query;
    }

    // The figures of Fill's rows under Query().
    static void ExpectFilled(const LineSummary& s) {
        // The size assert stops the test before stations[1] could be read past the end of the
        // vector.
        ASSERT_EQ(s.stations.size(), 2u);
        EXPECT_EQ(s.stations[0].station, "a");
        EXPECT_EQ(s.stations[0].macsWrittenToday, 1);
        EXPECT_EQ(s.stations[0].macsWrittenHour, 1);
        EXPECT_EQ(s.stations[0].snsWrittenToday, 1);
        EXPECT_EQ(s.stations[0].failedToday, 2);
        EXPECT_EQ(s.stations[0].inDoubt, 0);
        EXPECT_EQ(s.stations[1].station, "b");
        EXPECT_EQ(s.stations[1].macsWrittenToday, 1);
        EXPECT_EQ(s.stations[1].inDoubt, 1);
        // Both refusals of station a fall under one failures entry, with count 2, rather than one
        // entry per row.
        ASSERT_EQ(s.failures.size(), 1u);
        EXPECT_EQ(s.failures[0].station, "a");
        EXPECT_EQ(s.failures[0].message, "Setting failure");
        EXPECT_EQ(s.failures[0].count, 2);
        ASSERT_EQ(s.rate.size(), 2u);
        EXPECT_EQ(s.rate[0].start, "2026-12-12T08:0");
        EXPECT_EQ(s.rate[0].macsWritten, 1);
        // Of 1..9: 1 and 4 written, 5 in doubt; the refused 2 and 3 are free again.
        EXPECT_EQ(s.rangeSize, 9);
        // 9 in the range less the 3 still held (1, 4 and 5) leaves 6.
        EXPECT_EQ(s.rangeLeft, 6);
    }

    // Declared before m_path because members are initialised in declaration order, and m_path is
    // built from m_dir.File.
    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

TEST_F(LineSummaryTest, CountsEachStationsRowsByOutcomeAndTime) {
    Fill();
    // The viewer has no rows of its own; it reads the figures of the rows written by a and b.
    auto store = OpenOrFail(m_path, TestOptions("viewer"));
    ASSERT_TRUE(store);
    auto summary = store->Summarize(Query());
    ASSERT_TRUE(summary.Ok()) << summary.Error().message;
    ExpectFilled(summary.Value());
    // Rows before the hour, or before the day, are not this hour's or today's.
    SummaryQuery later = Query();
    // Fill's rows fall at about 08:00, so an hour starting at 08:10 holds none of them, and a rate
    // window starting at 09:00 is empty.
    later.hourStart = "2026-12-12T08:10:00.000Z";
    later.rateStart = "2026-12-12T09:00:00.000Z";
    auto hour = store->Summarize(later);
    ASSERT_TRUE(hour.Ok());
    EXPECT_EQ(hour.Value().stations[0].macsWrittenHour, 0);
    EXPECT_EQ(hour.Value().stations[0].macsWrittenToday, 1);
    EXPECT_TRUE(hour.Value().rate.empty());
    // With the day moved on, a has nothing left to count, and b appears only for its MAC that is
    // still in doubt.
    later.dayStart = "2026-12-13T00:00:00.000Z";
    auto tomorrow = store->Summarize(later);
    ASSERT_TRUE(tomorrow.Ok());
    ASSERT_EQ(tomorrow.Value().stations.size(), 1u) << "only b, for its MAC in doubt";
    EXPECT_EQ(tomorrow.Value().stations[0].inDoubt, 1);
    EXPECT_EQ(tomorrow.Value().stations[0].macsWrittenToday, 0);
}

TEST_F(LineSummaryTest, AnOlderLedgerGetsTheSummaryIndexesAndKeepsItsRows) {
    Fill();
    // Drops the later tables, triggers, index and columns and sets user_version to 1, so the file
    // looks as schema 1 left it.
    ASSERT_EQ(RawExec(m_path,
                      kBackToSchema1),
              SQLITE_OK);
    {
        // A read-only reader must open the schema-1 file and give the same figures as on the
        // current schema.
        auto reader = OpenSqliteLedger(m_path, [] {
            LedgerOptions options = TestOptions("viewer");
            options.readOnly = true;
            return options;
        }());
        ASSERT_TRUE(reader.Ok()) << "a reader reads an older ledger as it is";
        auto summary = reader.Value()->Summarize(Query());
        ASSERT_TRUE(summary.Ok()) << summary.Error().message;
        ExpectFilled(summary.Value());
    }
    // A writable open by a station brings the file up to kLedgerSchemaVersion; the raw query below
    // checks this.
    auto store = OpenOrFail(m_path, TestOptions("a"));
    ASSERT_TRUE(store);
    auto summary = store->Summarize(Query());
    ASSERT_TRUE(summary.Ok()) << summary.Error().message;
    ExpectFilled(summary.Value());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // One row of three columns: how many of the three summary objects exist (expect 3), the
    // user_version, and the row count of attempts (6, that is five MAC rows and the SN row).
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT count(*) FROM sqlite_schema WHERE name IN "
                       "('attempt_counts', 'attempts_outcome_time', 'used_mac_blocks')), "
                       "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM attempts)",
                       -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 3);
    EXPECT_EQ(sqlite3_column_int(statement, 1), kLedgerSchemaVersion);
    EXPECT_EQ(sqlite3_column_int(statement, 2), 6);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The table made anew goes on numbering after its last row, and a MAC
    // given back is free in it while one in doubt stays used.
    EXPECT_EQ(TakeOne(*store, 2, 3).id, 7);
    // Asking for one MAC from 5..6, end excluded, can only reach MAC 5, which is in doubt, so the
    // call succeeds with nothing taken.
    auto inDoubt = store->TakeMacs(TakeRange{Mac(5), Mac(6)}, 1, Nvr());
    ASSERT_TRUE(inDoubt.Ok());
    EXPECT_TRUE(inDoubt.Value().taken.empty());
}

// The MACs left in each range, counted row by row from what List gives.
int64_t LeftByRows(LedgerStore& store, uint64_t from, uint64_t end) {
    // Counts the MACs still held, row by row, independently of Summarize: a row holds its MAC
    // while taken, written or in doubt, and holds none once failed or freed.
    int64_t used = 0;
    const auto rows = store.List({});
    for (const Attempt& row : rows.Value()) {
        const bool inUse = row.outcome == Outcome::kTaken || row.outcome == Outcome::kWritten ||
                           row.outcome == Outcome::kInDoubt;
        if (row.item == Item::kMac && inUse && MacToNumber(*row.mac) >= from && MacToNumber(*row.mac) < end) ++used;
    }
    // Callers pass only from < end (see the agree lambda), so end - from does not wrap.
    return static_cast<int64_t>(end - from) - used;
}

TEST_F(LineSummaryTest, TheMacsLeftFollowEveryChangeOfARowAcrossBlocks) {
    auto store = OpenOrFail(m_path, TestOptions(HostStationName()));
    ASSERT_TRUE(store);
    // The bounds sit on and beside 0x10000 and 0x20000, one pair is reversed, and two reach the
    // top MAC 0xFFFFFFFFFFFF, so each count crosses, touches or misses the taken MACs in a
    // different way.
    const uint64_t ranges[][2] = {{0, 0x30000},       {0xFFFF, 0x20006},   {0x10000, 0x20000},
                                  {0x10001, 0x1FFFF}, {0x1FFFF, 0x10001},  {0x20000, 0xFFFFFFFFFFFF},
                                  {0, 0xFFFFFFFFFFFF}};
    auto agree = [&](const char* step) {
        for (const auto& range : ranges) {
            SummaryQuery query;
            query.rangeFrom = Mac(range[0]);
            query.rangeEnd = Mac(range[1]);
            auto summary = store->Summarize(query);
            ASSERT_TRUE(summary.Ok()) << step;
            // A reversed range holds no MAC, so 0 is expected rather than calling LeftByRows.
            const int64_t want = range[0] < range[1] ? LeftByRows(*store, range[0], range[1]) : 0;
            EXPECT_EQ(summary.Value().rangeLeft, want) << step << " " << std::hex << range[0] << ".." << range[1];
        }
    };
    agree("empty");
    // Six MACs asked for from 0xFFFE up: 0xFFFE to 0x10003, crossing 0x10000.
    auto taken = store->TakeMacs(TakeRange{Mac(0xFFFE), Mac(0x10004)}, 6, Nvr());
    ASSERT_TRUE(taken.Ok());
    const auto& t = taken.Value().taken;
    agree("six taken across a block boundary");
    Settle(*store, t[0].id, Outcome::kWritten);
    // t[1] (0xFFFF) is refused and becomes free; t[4] and t[5] stay taken through the rest of the
    // test.
    Settle(*store, t[1].id, Outcome::kFailed);
    Settle(*store, t[2].id, Outcome::kWritten);
    Settle(*store, t[3].id, Outcome::kInDoubt);
    agree("settled");
    // Resolve frees the in-doubt t[3] and UndoResolve takes it back, so rangeLeft must rise and
    // then fall again.
    ASSERT_TRUE(store->Resolve(t[3].mac, Resolution::kFree).Ok());
    agree("freed");
    ASSERT_TRUE(store->UndoResolve(t[3].mac).Ok());
    agree("taken back");
    TakeOne(*store, 0xFFFE, 0x20000);  // skips the used ones, takes the freed 0xFFFF
    // 0x2FFFF lies inside the first, sixth and seventh ranges and just past the second.
    TakeOne(*store, 0x2FFFF, 0x30000);
    agree("taken again");
}

TEST_F(LineSummaryTest, AReadOnlyStoreChangesNothingAndMakesNoFile) {
    LedgerOptions options = TestOptions("a");
    options.readOnly = true;
    // Read-only on a missing path fails with kNotFound and must not create the file.
    auto missing = OpenSqliteLedger(m_path, options);
    ASSERT_FALSE(missing.Ok());
    EXPECT_EQ(missing.Error().kind, LedgerErrorKind::kNotFound);
    EXPECT_FALSE(std::filesystem::exists(m_path));

    {
        // The scope ends the station's store with its row still taken.
        auto station = OpenOrFail(m_path, TestOptions("a"));
        ASSERT_TRUE(station);
        TakeOne(*station, 1, 2);  // left taken: a press still running, or a process that ended
    }
    auto reader = OpenSqliteLedger(m_path, options);
    ASSERT_TRUE(reader.Ok()) << reader.Error().message;
    auto rows = reader.Value()->List({});
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value().size(), 1u);
    // The row comes back as kTaken, unchanged by the reader's open.
    EXPECT_EQ(rows.Value()[0].outcome, Outcome::kTaken) << "a reader marks nothing in doubt";
    // Any write through a read-only store fails with kReadOnly.
    auto take = reader.Value()->TakeMacs(TakeRange{Mac(2), Mac(3)}, 1, Nvr());
    ASSERT_FALSE(take.Ok());
    EXPECT_EQ(take.Error().kind, LedgerErrorKind::kReadOnly);
}

}  // namespace
}  // namespace korvo::ledger
