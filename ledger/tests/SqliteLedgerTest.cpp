// What only the SQLite ledger does: its file's own check, and its helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;

class SqliteLedgerTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

TEST_F(SqliteLedgerTest, CheckFindsAMacWrittenTwice) {
    {
        auto store = OpenOrFail(m_path);
        ASSERT_TRUE(store);
        Settle(*store, TakeOne(*store, 1, 9).id, Outcome::kWritten);
        auto report = store->Check();
        ASSERT_TRUE(report.Ok());
        EXPECT_TRUE(report.Value().Clean());
        // The database itself refuses a second use of a used MAC...
        auto refused = store->TakeMacs(TakeRange{Mac(1), Mac(2)}, 1, Nvr());
        ASSERT_TRUE(refused.Ok());
        EXPECT_TRUE(refused.Value().taken.empty());
    }
    const char* insert =
        "INSERT INTO attempts (time, updated, station, item, mac, outcome) "
        "VALUES ('t', 't', 'x', 'mac', '00:00:00:00:00:01', 'written')";
    EXPECT_EQ(RawExec(m_path, insert), SQLITE_CONSTRAINT);
    // ...so a hand-edited file is what it takes to get one, and check sees it.
    ASSERT_EQ(RawExec(m_path, "DROP INDEX attempts_mac_in_use"), SQLITE_OK);
    ASSERT_EQ(RawExec(m_path, insert), SQLITE_OK);
    auto store = OpenOrFail(m_path);
    ASSERT_TRUE(store);
    auto report = store->Check();
    ASSERT_TRUE(report.Ok());
    EXPECT_FALSE(report.Value().Clean());
    ASSERT_EQ(report.Value().writtenTwice.size(), 1u);
    EXPECT_EQ(report.Value().writtenTwice[0].mac, Mac(1));
    EXPECT_EQ(report.Value().writtenTwice[0].rows, (std::vector<int64_t>{1, 3}));  // row 2: the skip above
}

// A block taken ahead is committed at once and flushed by a call that may
// run on another thread while the store goes on with other writes.
TEST_F(SqliteLedgerTest, MacsTakenAheadAreFlushedByAFlusherOnAnyThread) {
    auto store = OpenOrFail(m_path);
    ASSERT_TRUE(store);
    Settle(*store, TakeOne(*store, 2, 3).id, Outcome::kWritten);
    auto ahead = store->TakeMacsAhead(TakeRange{Mac(1), Mac(9)}, 3, Nvr());
    ASSERT_TRUE(ahead.Ok()) << ahead.Error().message;
    ASSERT_EQ(ahead.Value().taken.size(), 3u);
    EXPECT_EQ(ahead.Value().taken[1].mac, Mac(3));  // passed over the written one, as a take does
    EXPECT_EQ(ahead.Value().skipped.size(), 1u);
    const std::function<LedgerStatus()> flush = store->Flusher();
    LedgerStatus flushed = LedgerError{};
    std::thread flusher([&] { flushed = flush(); });
    Settle(*store, ahead.Value().taken[0].id, Outcome::kWritten);
    flusher.join();
    EXPECT_TRUE(flushed.Ok()) << flushed.Error().message;

    // A log that cannot be opened any more is an error, not a silent success.
    std::filesystem::remove(m_path + "-wal");
    const LedgerStatus lost = flush();
    ASSERT_FALSE(lost.Ok());
    EXPECT_EQ(lost.Error().kind, LedgerErrorKind::kIo);
}

// The file's own checks still refuse what the program never writes, however
// their conditions are spelled.
TEST_F(SqliteLedgerTest, TheFileRefusesAnOutcomeItemOrResolutionItDoesNotKnow) {
    ASSERT_TRUE(OpenOrFail(m_path));
    const char* cases[] = {
        "INSERT INTO attempts (time, updated, station, item, outcome) VALUES ('t', 't', 's', 'mac', 'lost')",
        "INSERT INTO attempts (time, updated, station, item, outcome) VALUES ('t', 't', 's', 'ip', 'failed')",
        "INSERT INTO attempts (time, updated, station, item, outcome, resolution) "
        "VALUES ('t', 't', 's', 'mac', 'failed', 'maybe')",
    };
    for (const char* sql : cases) EXPECT_EQ(RawExec(m_path, sql), SQLITE_CONSTRAINT) << sql;
    EXPECT_EQ(RawExec(m_path, "INSERT INTO attempts (time, updated, station, item, outcome, resolution) "
                              "VALUES ('t', 't', 's', 'mac', 'failed', 'free')"),
              SQLITE_OK);
}

// A copy of the rows elsewhere (a shared ledger's) tells a row's versions
// apart by their time: two changes in one millisecond must not share it.
TEST_F(SqliteLedgerTest, EveryChangeOfARowHasATimeOfItsOwnWhenTheClockStandsStill) {
    LedgerOptions options = TestOptions();
    options.clock = [] { return std::chrono::system_clock::time_point{std::chrono::seconds(1'800'000'000)}; };
    auto store = OpenOrFail(m_path, options);
    ASSERT_TRUE(store);
    const int64_t id = TakeOne(*store, 1, 9).id;
    const auto updated = [&] {
        auto rows = store->List({});
        EXPECT_TRUE(rows.Ok() && rows.Value().size() == 1u);
        return rows.Value().at(0).updated;
    };
    const std::string taken = updated();
    OutcomeUpdate doubt;
    doubt.outcome = Outcome::kInDoubt;
    doubt.message = "sent, its answer not yet stored";
    ASSERT_TRUE(store->SetOutcome(id, doubt).Ok());
    const std::string inDoubt = updated();
    Settle(*store, id, Outcome::kWritten);
    const std::string written = updated();
    EXPECT_EQ(taken, "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(inDoubt, "2027-01-15T08:00:00.001Z");
    EXPECT_EQ(written, "2027-01-15T08:00:00.002Z");
}

// The writes of many jobs share one commit: none is seen before the group's
// commit, each tells its own result, and one refused write undoes only itself.
TEST_F(SqliteLedgerTest, AGroupOfWritesIsStoredByOneCommitAndARefusedWriteUndoesOnlyItself) {
    LedgerOptions options = TestOptions();
    std::unique_ptr<LedgerStore> reader;
    std::optional<Outcome> seenBeforeCommit;
    options.faultHook = [&](std::string_view point) {
        if (point != "group-before-commit") return;
        auto rows = reader->List({});
        ASSERT_TRUE(rows.Ok());
        seenBeforeCommit = rows.Value().back().outcome;  // the oldest row: `first`
    };
    auto store = OpenOrFail(m_path, options);
    ASSERT_TRUE(store);
    reader = OpenOrFail(m_path, TestOptions("reader"));
    ASSERT_TRUE(reader);
    const int64_t first = TakeOne(*store, 1, 9).id;
    const int64_t settled = TakeOne(*store, 2, 9).id;
    Settle(*store, settled, Outcome::kWritten);

    LedgerStatus written = Done{}, refused = Done{};
    bool tookInGroup = true;
    LedgerResult<int64_t> sn = int64_t{0};
    const LedgerStatus group = store->Grouped([&](LedgerStore& grouped) {
        OutcomeUpdate update;
        update.outcome = Outcome::kWritten;
        written = grouped.SetOutcome(first, update);
        update.outcome = Outcome::kFailed;
        refused = grouped.SetOutcome(settled, update);  // written already: refused
        tookInGroup = grouped.TakeMacs(TakeRange{Mac(1), Mac(9)}, 1, Nvr()).Ok();
        sn = grouped.RecordSn(Nvr(), "SN-1", std::nullopt, Outcome::kTaken, "");
    });
    ASSERT_TRUE(group.Ok()) << group.Error().message;
    EXPECT_TRUE(written.Ok());
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().kind, LedgerErrorKind::kRefused);
    EXPECT_FALSE(tookInGroup);  // a take must reach the disk at once: not in a group
    ASSERT_TRUE(sn.Ok());
    EXPECT_EQ(seenBeforeCommit, Outcome::kTaken);

    auto rows = reader->List({});
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value().size(), 3u);  // no row of the refused take
    EXPECT_EQ(rows.Value()[0].id, sn.Value());
    EXPECT_EQ(rows.Value()[1].outcome, Outcome::kWritten);  // `settled`, unchanged
    EXPECT_EQ(rows.Value()[1].message, "Setting Success");
    EXPECT_EQ(rows.Value()[2].outcome, Outcome::kWritten);  // `first`
}

TEST(FormatUtcTimeTest, IsoUtcWithMilliseconds) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point time;
        const char* text;
    } cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
         "2026-12-31T23:59:59.999Z"},
        {sys_days{year{2024} / 2 / 29} + milliseconds{7}, "2024-02-29T00:00:00.007Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatUtcTime(c.time), c.text);
}

TEST(LedgerPathTest, SitsBesideTheSettingsFile) {
    EXPECT_EQ(LedgerPathBeside("/opt/korvo/Account.ini"), "/opt/korvo/KorvoLedger.db");
    EXPECT_EQ(LedgerPathBeside("Account.ini"), "KorvoLedger.db");
}

}  // namespace
}  // namespace korvo::ledger
