/*
 * Keeps a station's MAC lease and upload bookkeeping in its SQLite ledger, through one connection
 * made by Open. Every read and write goes through Query, which binds all values as text to a
 * statement cached by Prepared and hands each result row to a callback. Writes are wrapped by
 * InTransaction, which holds the per-path write gate and an immediate transaction, so a batch
 * lands whole or not at all. A MAC is free when it is on lease_macs and no attempts row for it
 * meets kUsed. uploaded_rows holds the updated value each row had when sent, which is how Pending
 * and Unsent find rows changed since.
 */
#include "LeaseBook.h"

#include <map>

#include "LedgerRows.h"
#include "WriteGate.h"

namespace korvo::ledger {

namespace {

// One result row, as LedgerRows reads it.
struct SqliteRow {
    // Valid only until the statement is stepped again or reset, so each row is read inside the
    // callback.
    sqlite3_stmt* statement;
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                    : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(statement, column); }
};

// An SQL condition on attempts, spliced into each query that decides whether a MAC is used.
constexpr const char* kUsed = rows::kSqliteMacInUse;

// A row read as kColumns followed by its version.
Attempt WithVersion(const SqliteRow& row) {
    Attempt attempt = rows::ReadRow(row);
    // The version is selected right after rows::kColumns, so it is column 20 only while those
    // columns fill 0 to 19.
    attempt.version = row.Int(20);
    return attempt;
}

}  // namespace

LedgerResult<std::unique_ptr<LeaseBook>> LeaseBook::Open(const std::string& path, std::string station,
                                                        std::string range,
                                                        std::chrono::milliseconds busyWait) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file fails here instead of being made empty.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        LedgerError error{LedgerErrorKind::kCannotOpen, "Ledger " + path + " cannot be opened (" +
                                                            std::string(db ? sqlite3_errmsg(db) : "no memory") + ")"};
        // On failure SQLite may still hand back a handle, which must be closed; a null one is
        // accepted.
        sqlite3_close_v2(db);
        return error;
    }
    // Waits up to busyWait for another connection's lock before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
    // What this connection writes may be lost in a power cut without harm:
    // a lease not noted is given back at the next start, an upload not
    // noted is sent again.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return std::unique_ptr<LeaseBook>(new LeaseBook(db, path, std::move(station), std::move(range)));
}

LeaseBook::~LeaseBook() {
    // Every cached statement is finalised first; otherwise close_v2 would leave the connection
    // open.
    for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

LedgerError LeaseBook::Fail() const {
    // Masks extended codes down to the primary one, e.g. SQLITE_IOERR_WRITE (778) & 0xFF gives
    // SQLITE_IOERR (10), so kind is kIo.
    const int code = sqlite3_errcode(m_db) & 0xFF;
    const LedgerErrorKind kind = code == SQLITE_BUSY || code == SQLITE_LOCKED ? LedgerErrorKind::kLocked
                                 : code == SQLITE_FULL                        ? LedgerErrorKind::kDiskFull
                                                                              : LedgerErrorKind::kIo;
    return LedgerError{kind, "Ledger " + m_path + " cannot keep the lease (" + sqlite3_errmsg(m_db) + ")"};
}

// Statements are cached by their exact SQL text; one that fails to prepare is not cached and is
// tried again on the next call.
sqlite3_stmt* LeaseBook::Prepared(const std::string& sql) {
    // The sender runs the same few statements every round: parsing them
    // anew each time cost more than running them.
    if (const auto found = m_statements.find(sql); found != m_statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    m_statements.emplace(sql, statement);
    return statement;
}

template <class OnRow>
LedgerStatus LeaseBook::Query(const std::string& sql, const std::vector<std::string>& values, OnRow&& row) {
    sqlite3_stmt* statement = Prepared(sql);
    if (!statement) return Fail();
    for (size_t i = 0; i < values.size(); ++i) {
        // Placeholders are numbered by position (?1 for values[0]), and SQLITE_TRANSIENT makes
        // SQLite copy each value. Numbers arrive as text, hence the CASTs in the SQL.
        sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                          SQLITE_TRANSIENT);
    }
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) row(SqliteRow{statement});
    // Any step result other than SQLITE_DONE is a failure, described by Fail from the connection's
    // last error.
    LedgerStatus done = code == SQLITE_DONE ? LedgerStatus(Done{}) : LedgerStatus(Fail());
    sqlite3_reset(statement);
    // Reset and cleared so the cached statement starts fresh next time; a later call with fewer
    // values would otherwise reuse old bindings.
    sqlite3_clear_bindings(statement);
    return done;
}

LedgerResult<std::vector<MacAddress>> LeaseBook::Leased() {
    std::vector<MacAddress> macs;
    auto done = Query("SELECT mac FROM lease_macs ORDER BY mac", {}, [&](const SqliteRow& row) {
        // A stored MAC that does not parse is left out rather than failing the list.
        if (auto mac = ParseMacText(row.Text(0))) macs.push_back(*mac);
    });
    if (!done) return done.Error();
    return macs;
}

LedgerResult<std::vector<MacAddress>> LeaseBook::LeasedFrom(const std::string& range) {
    std::vector<MacAddress> macs;
    auto done = Query("SELECT mac FROM lease_macs WHERE range = ?1 ORDER BY mac", {range}, [&](const SqliteRow& row) {
        if (auto mac = ParseMacText(row.Text(0))) macs.push_back(*mac);
    });
    if (!done) return done.Error();
    return macs;
}

LedgerResult<std::vector<MacAddress>> LeaseBook::Free() { return FreeOf(false); }

LedgerResult<std::vector<MacAddress>> LeaseBook::FreeOf(bool everyRange) {
    std::vector<MacAddress> free;
    // ?1 is bound as the text "1" or "0". SQLite reads it as a number in the OR, so "1" matches
    // every range and "0" leaves only m_range.
    auto done = Query((std::string("SELECT mac FROM lease_macs l WHERE (?1 OR range = ?2) AND NOT EXISTS (SELECT 1 "
                                   "FROM attempts WHERE ") +
                       kUsed + " AND mac = l.mac) ORDER BY mac")
                          .c_str(),
                      {everyRange ? "1" : "0", m_range}, [&](const SqliteRow& row) {
                          if (auto mac = ParseMacText(row.Text(0))) free.push_back(*mac);
                      });
    if (!done) return done.Error();
    return free;
}

// Counts only MACs of the station's current range. count(*) always yields one row, so 0 is a real
// count.
LedgerResult<int64_t> LeaseBook::FreeCount() {
    int64_t count = 0;
    auto done = Query((std::string("SELECT count(*) FROM lease_macs l WHERE range = ?1 AND NOT EXISTS (SELECT 1 FROM "
                                   "attempts WHERE ") +
                       kUsed + " AND mac = l.mac)")
                          .c_str(),
                      {m_range}, [&](const SqliteRow& row) { count = row.Int(0); });
    if (!done) return done.Error();
    return count;
}

template <class Step>
LedgerStatus LeaseBook::InTransaction(Step&& step) {
    // The gate is shared by every LeaseBook on the same path in this process and held across the
    // whole transaction.
    std::lock_guard<std::mutex> gate(*m_writeGate);
    // IMMEDIATE takes the write lock at the start, so the busy timeout applies here instead of at
    // a later upgrade mid-batch.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail();
    LedgerStatus done = step();
    // Commits only after step succeeded. A failed COMMIT becomes the failure and is rolled back
    // below.
    if (done && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) done = Fail();
    if (!done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
}

LedgerStatus LeaseBook::Add(const std::vector<MacAddress>& macs, const std::string& range, const std::string& since) {
    return InTransaction([&]() -> LedgerStatus {
        for (const MacAddress& mac : macs) {
            // A conflicting insert is skipped without failing the batch; the other MACs are still
            // added, all in one commit.
            auto done = Query("INSERT OR IGNORE INTO lease_macs (mac, range, since) VALUES (?1, ?2, ?3)",
                              {MacToUpperHex(mac), range, since}, [](const SqliteRow&) {});
            if (!done) return done;
        }
        return Done{};
    });
}

LedgerResult<int64_t> LeaseBook::Adopt(const std::vector<MacAddress>& macs, const std::string& range,
                                        const std::string& since) {
    int64_t added = 0;
    auto done = InTransaction([&]() -> LedgerStatus {
        // The SELECT yields no row when the MAC is used, and OR IGNORE inserts nothing on
        // conflict. RETURNING then yields a row only for a real insert, so each callback counts
        // one added. With three MACs, one used and one already listed, added is 1.
        const std::string sql = std::string("INSERT OR IGNORE INTO lease_macs (mac, range, since) SELECT ?1, ?2, ?3 "
                                            "WHERE NOT EXISTS (SELECT 1 FROM attempts WHERE ") +
                                kUsed + " AND mac = ?1) RETURNING mac";
        for (const MacAddress& mac : macs) {
            auto step = Query(sql, {MacToUpperHex(mac), range, since}, [&](const SqliteRow&) { ++added; });
            if (!step) return step;
        }
        return Done{};
    });
    if (!done) return done.Error();
    return added;
}

LedgerResult<std::vector<MacAddress>> LeaseBook::GiveBackFree() {
    // On disk before the server hears of it: a power cut must not bring back
    // a lease the server has given to another station.
    if (sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail();
    std::vector<MacAddress> free;
    auto done = InTransaction([&]() -> LedgerStatus {
        // Listed inside the same transaction as the deletes, so the list and the deletions see the
        // same state.
        auto listed = FreeOf(true);
        if (!listed) return listed.Error();
        free = std::move(listed.Value());
        for (const MacAddress& mac : free) {
            auto gone = Query("DELETE FROM lease_macs WHERE mac = ?1", {MacToUpperHex(mac)}, [](const SqliteRow&) {});
            if (!gone) return gone;
        }
        return Done{};
    });
    // Restored on success or failure; its own result is ignored.
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (!done) return done.Error();
    return free;
}

LedgerResult<std::vector<Attempt>> LeaseBook::Pending(int limit) {
    std::vector<Attempt> rows;
    // A row is pending while uploaded_rows lacks its exact (id, updated) pair, so a row changed
    // after upload is pending again. A negative limit means no limit in SQLite.
    auto done = Query((std::string("SELECT ") + rows::kColumns +
                       ", version FROM attempts a WHERE station = ?1 AND NOT EXISTS (SELECT 1 FROM uploaded_rows u "
                       "WHERE u.id = a.id AND u.updated = a.updated) ORDER BY id LIMIT CAST(?2 AS INTEGER)")
                          .c_str(),
                      {m_station, std::to_string(limit)},
                      [&](const SqliteRow& row) { rows.push_back(WithVersion(row)); });
    if (!done) return done.Error();
    return rows;
}

LedgerResult<std::vector<Attempt>> LeaseBook::Rows(const std::set<int64_t>& ids) {
    std::vector<Attempt> rows;
    // Ids run in ascending set order. An id with no row adds nothing, so the result may be shorter
    // than `ids`.
    const std::string sql = std::string("SELECT ") + rows::kColumns + ", version FROM attempts WHERE id = ?1";
    for (int64_t id : ids) {
        auto done = Query(sql, {std::to_string(id)}, [&](const SqliteRow& row) { rows.push_back(WithVersion(row)); });
        if (!done) return done.Error();
    }
    return rows;
}

LedgerResult<std::vector<Attempt>> LeaseBook::Unsent(const std::vector<Attempt>& rows) {
    std::vector<Attempt> unsent;
    std::vector<int64_t> ids;
    for (const Attempt& row : rows) {
        // Rows of other stations are dropped before any query.
        if (row.station == m_station) ids.push_back(row.id);
    }
    // With no own rows, no query is run.
    if (ids.empty()) return unsent;
    std::map<int64_t, std::string> uploaded;
    for (int64_t id : ids) {
        auto done = Query("SELECT id, updated FROM uploaded_rows WHERE id = ?1", {std::to_string(id)},
                          [&](const SqliteRow& row) { uploaded[row.Int(0)] = row.Text(1); });
        if (!done) return done.Error();
    }
    for (const Attempt& row : rows) {
        if (row.station != m_station) continue;
        const auto found = uploaded.find(row.id);
        // Unsent when never noted or noted with another updated value: id 7 updated "T2" against a
        // noted "T1" is unsent.
        if (found == uploaded.end() || found->second != row.updated) unsent.push_back(row);
    }
    return unsent;
}

LedgerStatus LeaseBook::MarkUploaded(const std::vector<Attempt>& rows) {
    return InTransaction([&]() -> LedgerStatus {
        for (const Attempt& row : rows) {
            // Keeps one entry per id, holding the latest updated value sent.
            auto done = Query("INSERT INTO uploaded_rows (id, updated) VALUES (?1, ?2) "
                              "ON CONFLICT (id) DO UPDATE SET updated = excluded.updated",
                              {std::to_string(row.id), row.updated}, [](const SqliteRow&) {});
            if (!done) return done;
            // A MAC written is used for good, and the server now has the row
            // that says so (the row, not the lease, is what stops it being
            // handed out again): it leaves the lease's list, so that finding
            // the free MACs looks at those still to hand out, not at every
            // MAC the station leased since it started.
            if (row.item == Item::kMac && row.mac && row.outcome == Outcome::kWritten) {
                // Runs in the same transaction as the note, so the MAC leaves the list only if the
                // upload is noted too.
                done = Query("DELETE FROM lease_macs WHERE mac = ?1", {MacToUpperHex(*row.mac)}, [](const SqliteRow&) {});
                if (!done) return done;
            }
        }
        return Done{};
    });
}

LedgerStatus LeaseBook::ForgetUploaded() {
    // After this, every row of the station shows in Pending again.
    return InTransaction([&] { return Query("DELETE FROM uploaded_rows", {}, [](const SqliteRow&) {}); });
}

LedgerResult<LeaseBook::Uploaded> LeaseBook::UploadedRows() {
    Uploaded uploaded;
    // The aggregate yields one row even on an empty table, where coalesce makes lastId 0.
    auto done = Query("SELECT count(*), coalesce(max(id), 0) FROM uploaded_rows", {}, [&](const SqliteRow& row) {
        uploaded.rows = row.Int(0);
        uploaded.lastId = row.Int(1);
    });
    if (!done) return done.Error();
    return uploaded;
}

LedgerResult<int64_t> LeaseBook::WrittenSince(const std::string& time) {
    int64_t count = 0;
    // updated is compared with `time` as text, so both must be in one form that sorts by time.
    auto done = Query("SELECT count(*) FROM attempts WHERE station = ?1 AND item = 'mac' AND outcome = 'written' "
                      "AND updated >= ?2",
                      {m_station, time}, [&](const SqliteRow& row) { count = row.Int(0); });
    if (!done) return done.Error();
    return count;
}

LedgerResult<std::string> LeaseBook::Identity() {
    std::string id;
    auto done = Query("SELECT id FROM ledger_identity", {}, [&](const SqliteRow& row) { id = row.Text(0); });
    if (!done) return done.Error();
    // No row, or an empty id, is treated as corruption.
    if (id.empty()) return LedgerError{LedgerErrorKind::kCorrupt, "Ledger " + m_path + " has lost its identity"};
    return id;
}

LedgerResult<int64_t> LeaseBook::LineCounter() {
    // Without a row the counter reads as 0.
    int64_t counter = 0;
    auto done = Query("SELECT line_counter FROM ledger_identity", {},
                      [&](const SqliteRow& row) { counter = row.Int(0); });
    if (!done) return done.Error();
    return counter;
}

LedgerStatus LeaseBook::NoteLineCounter(int64_t counter) {
    // A zero or negative counter is ignored without opening a transaction.
    if (counter <= 0) return Done{};
    return InTransaction([&] {
        // max keeps the higher value: with 40 stored, noting 35 leaves 40.
        return Query("UPDATE ledger_identity SET line_counter = max(line_counter, CAST(?1 AS INTEGER))",
                     {std::to_string(counter)}, [](const SqliteRow&) {});
    });
}

LedgerResult<int64_t> LeaseBook::LastRowId() {
    int64_t last = 0;
    // Only this station's rows count, and coalesce gives 0 when it has none.
    auto done = Query("SELECT coalesce(max(id), 0) FROM attempts WHERE station = ?1", {m_station},
                      [&](const SqliteRow& row) { last = row.Int(0); });
    if (!done) return done.Error();
    return last;
}

}  // namespace korvo::ledger
