#include <korvo/ledger/SqliteLedger.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "LedgerRows.h"
#include "WriteGate.h"

namespace korvo::ledger {

namespace {

// "KLDG": marks the file as a Korvo ledger, so a database of another program
// is never taken for an empty ledger and changed.
constexpr int kApplicationId = 0x4B4C4447;

// The assignment of `updated` for a change made at the time bound to
// `param`: that time, or a millisecond after the row's last change when the
// clock has not moved on since. Every change of a row then has a time of
// its own, by which a copy of the row elsewhere (a shared ledger's) tells
// the row's versions apart.
std::string UpdatedAt(const char* param) {
    return std::string("updated = CASE WHEN ") + param + " > updated THEN " + param +
           " ELSE strftime('%Y-%m-%dT%H:%M:%fZ', updated, '+0.001 seconds') END, version = version + 1";
}

// Each entry brings the schema from its index to the next version, in the
// transaction that also stores the new version. Later versions append here;
// an entry is never changed once released, since files of its version exist.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL,
    updated TEXT NOT NULL,
    station TEXT NOT NULL,
    item TEXT NOT NULL CHECK (item IN ('mac', 'sn')),
    device_type TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    port INTEGER NOT NULL DEFAULT 0,
    device_name TEXT NOT NULL DEFAULT '',
    device_model TEXT NOT NULL DEFAULT '',
    device_mac TEXT NOT NULL DEFAULT '',
    device_key TEXT NOT NULL DEFAULT '',
    mac TEXT NOT NULL DEFAULT '',
    sn TEXT NOT NULL DEFAULT '',
    outcome TEXT NOT NULL CHECK (outcome IN ('taken', 'written', 'failed', 'in doubt', 'skipped')),
    message TEXT NOT NULL DEFAULT '',
    resolution TEXT NOT NULL DEFAULT '' CHECK (resolution IN ('', 'written', 'free')),
    resolved_time TEXT NOT NULL DEFAULT '',
    resolved_station TEXT NOT NULL DEFAULT ''
);
-- The database itself refuses a second row that uses a MAC still in use.
CREATE UNIQUE INDEX attempts_mac_in_use ON attempts (mac)
    WHERE item = 'mac' AND outcome IN ('taken', 'written', 'in doubt');
CREATE INDEX attempts_mac ON attempts (mac);
CREATE INDEX attempts_device_mac ON attempts (device_mac);
CREATE INDEX attempts_sn ON attempts (sn);
CREATE INDEX attempts_time ON attempts (time);
CREATE INDEX attempts_station_outcome ON attempts (station, outcome);
)sql",
    // 1 -> 2: what the line's summary reads, without visiting the rows.
    R"sql(
CREATE INDEX attempts_outcome_time ON attempts (outcome, time, station, item);
-- The rows per ten minutes of their time (its first 15 characters), station,
-- item and outcome, kept by the database itself, so that the line's figures
-- of a day are added up from at most 144 buckets a station.
CREATE TABLE attempt_counts (
    bucket TEXT NOT NULL,
    station TEXT NOT NULL,
    item TEXT NOT NULL,
    outcome TEXT NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (bucket, station, item, outcome)
) WITHOUT ROWID;
INSERT INTO attempt_counts (bucket, station, item, outcome, n)
    SELECT substr(time, 1, 15), station, item, outcome, count(*) FROM attempts GROUP BY 1, 2, 3, 4;
CREATE TRIGGER attempts_count_insert AFTER INSERT ON attempts
BEGIN
    INSERT INTO attempt_counts (bucket, station, item, outcome, n)
        VALUES (substr(NEW.time, 1, 15), NEW.station, NEW.item, NEW.outcome, 1)
        ON CONFLICT (bucket, station, item, outcome) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER attempts_count_update AFTER UPDATE OF time, station, item, outcome ON attempts
BEGIN
    UPDATE attempt_counts SET n = n - 1 WHERE bucket = substr(OLD.time, 1, 15) AND station = OLD.station
        AND item = OLD.item AND outcome = OLD.outcome;
    INSERT INTO attempt_counts (bucket, station, item, outcome, n)
        VALUES (substr(NEW.time, 1, 15), NEW.station, NEW.item, NEW.outcome, 1)
        ON CONFLICT (bucket, station, item, outcome) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER attempts_count_delete AFTER DELETE ON attempts
BEGIN
    UPDATE attempt_counts SET n = n - 1 WHERE bucket = substr(OLD.time, 1, 15) AND station = OLD.station
        AND item = OLD.item AND outcome = OLD.outcome;
END;
-- The MACs in use per block of 65536 (the MAC's first four octets), kept by
-- the database itself on every change of a row, so that what is left of a
-- range is added up from its blocks instead of counted row by row.
CREATE TABLE used_mac_blocks (block TEXT PRIMARY KEY, used INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO used_mac_blocks (block, used)
    SELECT substr(mac, 1, 11), count(*) FROM attempts
    WHERE item = 'mac' AND outcome IN ('taken', 'written', 'in doubt') GROUP BY 1;
CREATE TRIGGER attempts_used_insert AFTER INSERT ON attempts
    WHEN NEW.item = 'mac' AND NEW.outcome IN ('taken', 'written', 'in doubt')
BEGIN
    INSERT INTO used_mac_blocks (block, used) VALUES (substr(NEW.mac, 1, 11), 1)
        ON CONFLICT (block) DO UPDATE SET used = used + 1;
END;
CREATE TRIGGER attempts_used_update AFTER UPDATE OF item, mac, outcome ON attempts
BEGIN
    UPDATE used_mac_blocks SET used = used - 1 WHERE block = substr(OLD.mac, 1, 11)
        AND OLD.item = 'mac' AND OLD.outcome IN ('taken', 'written', 'in doubt');
    INSERT INTO used_mac_blocks (block, used) SELECT substr(NEW.mac, 1, 11), 1
        WHERE NEW.item = 'mac' AND NEW.outcome IN ('taken', 'written', 'in doubt')
        ON CONFLICT (block) DO UPDATE SET used = used + 1;
END;
CREATE TRIGGER attempts_used_delete AFTER DELETE ON attempts
    WHEN OLD.item = 'mac' AND OLD.outcome IN ('taken', 'written', 'in doubt')
BEGIN
    UPDATE used_mac_blocks SET used = used - 1 WHERE block = substr(OLD.mac, 1, 11);
END;
)sql",
    // 2 -> 3: a station that draws from a shared range keeps its lease here,
    // and which of its rows the shared database has as they are now.
    R"sql(
CREATE TABLE lease_macs (mac TEXT PRIMARY KEY, range TEXT NOT NULL, since TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE uploaded_rows (id INTEGER PRIMARY KEY, updated TEXT NOT NULL);
)sql",
    // 3 -> 4: the same rules, with the lists of outcomes spelled as
    // comparisons. SQLite builds a temporary table for a list of three or
    // more constants after IN each time such a condition is evaluated; the
    // table's checks, the unique index and the triggers evaluate theirs at
    // every change of a row, which made up a fifth of a rack's work. A check
    // is part of its table's definition: it is rewritten in place, as SQLite
    // documents for a change that leaves every stored row as it is (making
    // the table anew would keep a station waiting for many seconds on a
    // large ledger), and the schema is read again.
    R"sql(
PRAGMA writable_schema = ON;
UPDATE sqlite_schema SET sql = replace(replace(sql,
        'CHECK (outcome IN (''taken'', ''written'', ''failed'', ''in doubt'', ''skipped''))',
        'CHECK (outcome = ''taken'' OR outcome = ''written'' OR outcome = ''failed'' OR outcome = ''in doubt'' OR outcome = ''skipped'')'),
        'CHECK (resolution IN ('''', ''written'', ''free''))',
        'CHECK (resolution = '''' OR resolution = ''written'' OR resolution = ''free'')')
    WHERE type = 'table' AND name = 'attempts';
PRAGMA writable_schema = RESET;
DROP INDEX attempts_mac_in_use;
CREATE UNIQUE INDEX attempts_mac_in_use ON attempts (mac)
    WHERE item = 'mac' AND (outcome = 'taken' OR outcome = 'written' OR outcome = 'in doubt');
DROP TRIGGER attempts_used_insert;
CREATE TRIGGER attempts_used_insert AFTER INSERT ON attempts
    WHEN NEW.item = 'mac' AND (NEW.outcome = 'taken' OR NEW.outcome = 'written' OR NEW.outcome = 'in doubt')
BEGIN
    INSERT INTO used_mac_blocks (block, used) VALUES (substr(NEW.mac, 1, 11), 1)
        ON CONFLICT (block) DO UPDATE SET used = used + 1;
END;
DROP TRIGGER attempts_used_update;
CREATE TRIGGER attempts_used_update AFTER UPDATE OF item, mac, outcome ON attempts
BEGIN
    UPDATE used_mac_blocks SET used = used - 1 WHERE block = substr(OLD.mac, 1, 11)
        AND OLD.item = 'mac' AND (OLD.outcome = 'taken' OR OLD.outcome = 'written' OR OLD.outcome = 'in doubt');
    INSERT INTO used_mac_blocks (block, used) SELECT substr(NEW.mac, 1, 11), 1
        WHERE NEW.item = 'mac' AND (NEW.outcome = 'taken' OR NEW.outcome = 'written' OR NEW.outcome = 'in doubt')
        ON CONFLICT (block) DO UPDATE SET used = used + 1;
END;
DROP TRIGGER attempts_used_delete;
CREATE TRIGGER attempts_used_delete AFTER DELETE ON attempts
    WHEN OLD.item = 'mac' AND (OLD.outcome = 'taken' OR OLD.outcome = 'written' OR OLD.outcome = 'in doubt')
BEGIN
    UPDATE used_mac_blocks SET used = used - 1 WHERE block = substr(OLD.mac, 1, 11);
END;
)sql",
    // 4 -> 5: the ledger's identity, by which a shared database tells this
    // file from another ledger under the same station name (a lost one
    // begun anew, a copy, a cloned machine). Drawn once, kept for good.
    R"sql(
-- line_counter: the highest value of the shared database's line counter
-- this station saw confirmed.
CREATE TABLE ledger_identity (id TEXT NOT NULL, line_counter INTEGER NOT NULL DEFAULT 0);
INSERT INTO ledger_identity (id) VALUES (lower(hex(randomblob(16))));
-- Each change of a row counts here (Attempt::version).
ALTER TABLE attempts ADD COLUMN version INTEGER NOT NULL DEFAULT 0;
)sql",
    // 5 -> 6: whether the row's outcome was read back from the device
    // (Attempt::verified); rows from before read-back were not.
    R"sql(
ALTER TABLE attempts ADD COLUMN verified INTEGER NOT NULL DEFAULT 0;
)sql",
};
static_assert(std::size(kMigrations) == kLedgerSchemaVersion, "one migration per schema version");

using rows::MacColumn;
constexpr const char* kRowColumns = rows::kColumns;
constexpr const char* kMacInUse = rows::kSqliteMacInUse;

// One prepared statement in use. A statement of the ledger's cache is reset
// for its next use when this ends; any other is finalised.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* statement, bool cached) : m_statement(statement), m_cached(cached) {}
    ~Statement() {
        if (m_statement == nullptr) return;  // moved from
        if (m_cached) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        } else {
            sqlite3_finalize(m_statement);
        }
    }
    Statement(Statement&& other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr)), m_cached(other.m_cached) {}
    Statement& operator=(Statement&& other) noexcept {
        std::swap(m_statement, other.m_statement);
        std::swap(m_cached, other.m_cached);
        return *this;
    }

    void Bind(int index, std::string_view text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
    int Step() { return sqlite3_step(m_statement); }
    void Reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_statement, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
    bool m_cached = false;
};

Attempt ReadRow(const Statement& row) { return rows::ReadRow(row); }

LedgerErrorKind KindOf(int code, int systemErrno) {
    switch (code & 0xFF) {
    case SQLITE_NOTADB:
        return LedgerErrorKind::kNotALedger;
    case SQLITE_FULL:
        return LedgerErrorKind::kDiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return LedgerErrorKind::kReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return LedgerErrorKind::kLocked;
    case SQLITE_CORRUPT:
        return LedgerErrorKind::kCorrupt;
    case SQLITE_CANTOPEN:
        if (systemErrno == EACCES || systemErrno == EROFS || systemErrno == EPERM) return LedgerErrorKind::kReadOnly;
        if (systemErrno == ENOSPC || systemErrno == EDQUOT) return LedgerErrorKind::kDiskFull;
        return LedgerErrorKind::kCannotOpen;
    case SQLITE_IOERR:
        if (systemErrno == ENOSPC || systemErrno == EDQUOT || systemErrno == EFBIG) return LedgerErrorKind::kDiskFull;
        if (systemErrno == EACCES || systemErrno == EROFS || systemErrno == EPERM) return LedgerErrorKind::kReadOnly;
        return LedgerErrorKind::kIo;
    default:
        return LedgerErrorKind::kIo;
    }
}

std::string_view KindText(LedgerErrorKind kind) {
    switch (kind) {
    case LedgerErrorKind::kCannotOpen:
        return "cannot be opened";
    case LedgerErrorKind::kNotALedger:
        return "is not a Korvo ledger";
    case LedgerErrorKind::kNewerSchema:
        return "was made by a newer version of Korvo";
    case LedgerErrorKind::kReadOnly:
        return "cannot be written (read-only file or folder)";
    case LedgerErrorKind::kDiskFull:
        return "cannot be written: the disk is full";
    case LedgerErrorKind::kLocked:
        return "is held by another program";
    case LedgerErrorKind::kCorrupt:
        return "is damaged";
    case LedgerErrorKind::kNotFound:
    case LedgerErrorKind::kRefused:
    case LedgerErrorKind::kUnreachable:
    case LedgerErrorKind::kLoginRefused:
    case LedgerErrorKind::kServerForgot:
    case LedgerErrorKind::kOtherLedger:
    case LedgerErrorKind::kIo:
        break;
    }
    return "cannot be read or written";
}

LedgerError MakeError(const std::string& path, LedgerErrorKind kind, std::string_view detail) {
    std::string message = "Ledger " + path + " " + std::string(KindText(kind));
    if (!detail.empty()) message += " (" + std::string(detail) + ")";
    return LedgerError{kind, message};
}

// errno of a write into the folder of `path` that would fail, else 0.
int FolderWriteErrno(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    return access(folder.c_str(), W_OK) == 0 ? 0 : errno;
}

// The error of the last failed call on `db`; `code` is what it returned.
LedgerError SqliteError(sqlite3* db, const std::string& path, int code, std::chrono::milliseconds busyWait) {
    int systemErrno = db ? sqlite3_system_errno(db) : 0;
    // SQLite does not always keep the errno that explains a file it could not
    // make (the write-ahead log beside the ledger, for one): a folder that
    // cannot be written is the usual reason.
    const int primary = code & 0xFF;
    if (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY) {
        if (const int folderErrno = FolderWriteErrno(path); folderErrno == EROFS || folderErrno == EACCES) {
            systemErrno = folderErrno;
        }
    }
    const LedgerErrorKind kind = KindOf(code, systemErrno);
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (kind == LedgerErrorKind::kLocked) {
        char waited[64];
        std::snprintf(waited, sizeof waited, "waited %.1f s: ", static_cast<double>(busyWait.count()) / 1000.0);
        detail = waited + detail;
    } else if (systemErrno != 0 && kind != LedgerErrorKind::kNotALedger && kind != LedgerErrorKind::kCorrupt) {
        detail += std::string(": ") + std::strerror(systemErrno);
    }
    return MakeError(path, kind, detail);
}

class SqliteLedger final : public LedgerStore {
public:
    SqliteLedger(sqlite3* db, std::string path, LedgerOptions options)
        : m_db(db), m_path(std::move(path)), m_options(std::move(options)), m_writeGate(WriteGateFor(m_path)) {}
    ~SqliteLedger() override {
        for (auto& [sql, statement] : m_cache) sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
        if (m_stationLock >= 0) close(m_stationLock);
    }
    SqliteLedger(const SqliteLedger&) = delete;
    SqliteLedger& operator=(const SqliteLedger&) = delete;

    LedgerStatus Setup();

    const std::string& Station() const override { return m_options.station; }
    LedgerResult<TakeResult> TakeMacs(const TakeRange& range, int count, const DeviceRef& device) override {
        return Take(range, count, device, true);
    }
    LedgerResult<TakeResult> TakeMacsAhead(const TakeRange& range, int count, const DeviceRef& device) override {
        return Take(range, count, device, false);
    }
    std::function<LedgerStatus()> Flusher() override;
    LedgerStatus SetOutcome(int64_t id, const OutcomeUpdate& update) override;
    LedgerResult<int64_t> RecordSn(const DeviceRef& device, std::string_view sn,
                                   const std::optional<MacAddress>& pressMac, Outcome outcome,
                                   std::string_view message) override;
    LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter) override;
    LedgerStatus Grouped(const std::function<void(LedgerStore&)>& writes) override;
    LedgerResult<int64_t> RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                            std::string_view message) override;
    LedgerStatus AppendNote(int64_t id, std::string_view note) override;
    LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution) override;
    LedgerResult<Attempt> UndoResolve(const MacAddress& mac) override;
    LedgerResult<std::string> DeviceKeyOf(const DeviceRef& device) override;
    LedgerResult<CheckReport> Check() override;
    LedgerResult<LineSummary> Summarize(const SummaryQuery& query) override;

private:
    // Rolls back at scope end unless committed. Inside a group (Grouped) it
    // is a savepoint of the group's transaction: a write that fails undoes
    // only itself, and the group's commit stores the rest.
    class Transaction {
    public:
        explicit Transaction(SqliteLedger& ledger) : m_ledger(ledger), m_nested(ledger.m_grouped) {}
        ~Transaction() {
            if (!m_open) return;
            sqlite3_exec(m_ledger.m_db, m_nested ? "ROLLBACK TO write; RELEASE write" : "ROLLBACK", nullptr, nullptr,
                         nullptr);
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // `flush`: the commit reaches the disk before Commit returns.
        LedgerStatus Begin(bool flush) {
            if (m_nested) {
                if (flush) {
                    return LedgerError{LedgerErrorKind::kRefused,
                                       "a write that must reach the disk at once cannot join a group"};
                }
                // An I/O error can roll the whole group back: what follows
                // would then be stored on its own while the group fails.
                if (sqlite3_get_autocommit(m_ledger.m_db)) {
                    return LedgerError{LedgerErrorKind::kIo, "the group's transaction ended with an earlier error"};
                }
                auto done = m_ledger.Run("SAVEPOINT write");
                m_open = done.Ok();
                return done;
            }
            if (flush != m_ledger.m_flushing) {
                if (auto done = m_ledger.Exec(flush ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"); !done)
                    return done;
                m_ledger.m_flushing = flush;
            }
            m_gate = std::unique_lock<std::mutex>(*m_ledger.m_writeGate);
            auto done = m_ledger.Run("BEGIN IMMEDIATE");
            m_open = done.Ok();
            if (!m_open) m_gate = {};
            return done;
        }
        LedgerStatus Commit() {
            auto done = m_ledger.Run(m_nested ? "RELEASE write" : "COMMIT");
            if (done) {
                m_open = false;
                m_gate = {};
            }
            return done;
        }

    private:
        SqliteLedger& m_ledger;
        const bool m_nested;
        bool m_open = false;
        std::unique_lock<std::mutex> m_gate;  // held from BEGIN to its end (WriteGate.h)
    };

    LedgerError Fail(int code) const { return SqliteError(m_db, m_path, code, m_options.busyWait); }
    // Runs statements that return no rows (several, for a migration).
    LedgerStatus Exec(const char* sql) {
        const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) return Fail(code);
        return Done{};
    }
    // One statement that returns no rows, prepared once per connection: a
    // press runs the same few statements each time.
    LedgerStatus Run(const char* sql) {
        auto statement = Prepare(sql);
        if (!statement) return statement.Error();
        if (const int code = statement.Value().Step(); code != SQLITE_DONE && code != SQLITE_ROW) return Fail(code);
        return Done{};
    }
    LedgerResult<Statement> Prepare(std::string_view sql) {
        const std::string key(sql);
        if (auto found = m_cache.find(key); found != m_cache.end()) return Statement(found->second, true);
        sqlite3_stmt* statement = nullptr;
        const int code = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                            &statement, nullptr);
        if (code != SQLITE_OK) return Fail(code);
        m_cache.emplace(key, statement);
        return Statement(statement, true);
    }
    LedgerResult<int64_t> QueryInt(const char* sql) {
        auto statement = Prepare(sql);
        if (!statement) return statement.Error();
        const int code = statement.Value().Step();
        if (code != SQLITE_ROW) return Fail(code);
        return statement.Value().Int(0);
    }
    void Reach(std::string_view point) const {
        if (m_options.faultHook) m_options.faultHook(point);
    }
    std::string Now() const {
        return FormatUtcTime(m_options.clock ? m_options.clock() : std::chrono::system_clock::now());
    }
    LedgerResult<TakeResult> Take(const TakeRange& range, int count, const DeviceRef& device, bool flush);
    LedgerResult<int64_t> Insert(const Attempt& row);
    // Insert in a transaction of its own.
    LedgerResult<int64_t> InsertAlone(const Attempt& row);
    LedgerResult<int64_t> CountUsedMacs(uint64_t from, uint64_t end);
    LedgerResult<int64_t> CountUsedMacRows(uint64_t from, uint64_t end);
    LedgerStatus Migrate();
    LedgerStatus MarkAbandonedRowsInDoubt();

    sqlite3* m_db;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;  // finalised before the connection closes
    bool m_flushing = true;  // the synchronous setting in force
    bool m_grouped = false;  // within Grouped: writes are savepoints of its transaction
    std::string m_path;
    LedgerOptions m_options;
    int m_stationLock = -1;
    int64_t m_schemaVersion = 0;  // of the file: a read-only store leaves an older one as it is
    std::shared_ptr<std::mutex> m_writeGate;
};

LedgerStatus SqliteLedger::Setup() {
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, static_cast<int>(m_options.busyWait.count()));

    // Recognise the file before anything writes to it.
    auto applicationId = QueryInt("PRAGMA application_id");
    if (!applicationId) return applicationId.Error();
    auto version = QueryInt("PRAGMA user_version");
    if (!version) return version.Error();
    auto tables = QueryInt("SELECT count(*) FROM sqlite_schema");
    if (!tables) return tables.Error();
    if (applicationId.Value() != kApplicationId && (tables.Value() != 0 || version.Value() != 0)) {
        return MakeError(m_path, LedgerErrorKind::kNotALedger, "an SQLite database of another program");
    }
    if (version.Value() > kLedgerSchemaVersion) {
        return MakeError(m_path, LedgerErrorKind::kNewerSchema,
                         "schema " + std::to_string(version.Value()) + ", this version reads up to " +
                             std::to_string(kLedgerSchemaVersion) + "; left unchanged");
    }

    m_schemaVersion = version.Value();
    if (m_options.readOnly) return Done{};
    {
        auto mode = Prepare("PRAGMA journal_mode=WAL");
        if (!mode) return mode.Error();
        if (const int code = mode.Value().Step(); code != SQLITE_ROW) return Fail(code);
        if (mode.Value().Text(0) != "wal") {
            return MakeError(m_path, LedgerErrorKind::kReadOnly, "cannot switch to write-ahead logging");
        }
    }
    if (auto done = Exec("PRAGMA synchronous=FULL"); !done) return done;
    // The lookups of a press sort a handful of rows: a temporary file for
    // each costs more than the lookup itself when a rack runs at once.
    if (auto done = Exec("PRAGMA temp_store=MEMORY"); !done) return done;
    if (version.Value() < kLedgerSchemaVersion) {
        if (auto done = Migrate(); !done) return done;
    }
    m_schemaVersion = kLedgerSchemaVersion;
    return MarkAbandonedRowsInDoubt();
}

LedgerStatus SqliteLedger::Migrate() {
    Transaction transaction(*this);
    if (auto done = transaction.Begin(true); !done) return done;
    // Another process may have brought it up to date while this one waited.
    auto version = QueryInt("PRAGMA user_version");
    if (!version) return version.Error();
    for (int64_t from = version.Value(); from < kLedgerSchemaVersion; ++from) {
        if (auto done = Exec(kMigrations[from]); !done) return done;
    }
    const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kLedgerSchemaVersion);
    if (auto done = Exec(stamp.c_str()); !done) return done;
    return transaction.Commit();
}

LedgerStatus SqliteLedger::MarkAbandonedRowsInDoubt() {
    // Every process of this station that has the ledger open holds a shared
    // lock on this file. Whoever gets it exclusively is alone: the rows this
    // station left as taken belong to processes that ended without storing
    // their outcome. Otherwise they may belong to a press still running.
    const std::string lockPath = m_path + "-station.lock";
    m_stationLock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_stationLock < 0) {
        return MakeError(m_path, errno == ENOSPC ? LedgerErrorKind::kDiskFull : LedgerErrorKind::kReadOnly,
                         std::string("cannot open ") + lockPath + ": " + std::strerror(errno));
    }
    if (flock(m_stationLock, LOCK_EX | LOCK_NB) == 0) {
        // Most opens find nothing to mark and spare the flushed write.
        bool anyLeft = false;
        {
            auto left = Prepare("SELECT EXISTS (SELECT 1 FROM attempts WHERE station = ?1 AND outcome = 'taken')");
            if (!left) return left.Error();
            left.Value().Bind(1, Station());
            if (const int code = left.Value().Step(); code != SQLITE_ROW) return Fail(code);
            anyLeft = left.Value().Int(0) != 0;
        }
        if (!anyLeft) {
            flock(m_stationLock, LOCK_SH);
            return Done{};
        }
        Transaction transaction(*this);
        auto done = transaction.Begin(true);
        if (done) {
            auto update = Prepare(
                "UPDATE attempts SET outcome = 'in doubt', " + UpdatedAt("?1") + ", message = CASE message WHEN '' THEN "
                "'the program ended before the outcome was stored' ELSE message END "
                "WHERE station = ?2 AND outcome = 'taken'");
            if (!update) return update.Error();
            update.Value().Bind(1, Now());
            update.Value().Bind(2, Station());
            if (const int code = update.Value().Step(); code != SQLITE_DONE) return Fail(code);
            done = transaction.Commit();
        }
        if (!done) return done;
    }
    flock(m_stationLock, LOCK_SH);
    return Done{};
}

LedgerResult<int64_t> SqliteLedger::Insert(const Attempt& row) {
    auto insert = Prepare(
        "INSERT INTO attempts (time, updated, station, item, device_type, address, port, device_name, device_model, "
        "device_mac, mac, sn, outcome, message, device_key) "
        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!insert) return insert.Error();
    auto key = DeviceKeyOf(row.device);
    if (!key) return key.Error();
    Statement& statement = insert.Value();
    statement.Bind(1, Now());
    statement.Bind(2, Station());
    statement.Bind(3, ItemText(row.item));
    statement.Bind(4, row.device.deviceType);
    statement.Bind(5, row.device.address);
    statement.Bind(6, static_cast<int64_t>(row.device.port));
    statement.Bind(7, row.device.name);
    statement.Bind(8, row.device.model);
    statement.Bind(9, MacColumn(row.device.reportedMac));
    statement.Bind(10, MacColumn(row.mac));
    statement.Bind(11, row.sn);
    statement.Bind(12, OutcomeText(row.outcome));
    statement.Bind(13, row.message);
    statement.Bind(14, key.Value());
    if (const int code = statement.Step(); code != SQLITE_DONE) return Fail(code);
    return static_cast<int64_t>(sqlite3_last_insert_rowid(m_db));
}

LedgerResult<TakeResult> SqliteLedger::Take(const TakeRange& range, int count, const DeviceRef& device, bool flush) {
    if (count < 1) return LedgerError{LedgerErrorKind::kRefused, "at least one MAC must be taken"};
    Transaction transaction(*this);
    if (auto done = transaction.Begin(flush); !done) return done.Error();
    auto inUse = Prepare(
        std::string("SELECT outcome, time, station FROM attempts WHERE mac = ?1 AND ") + kMacInUse + " LIMIT 1");
    if (!inUse) return inUse.Error();

    std::optional<Statement> leased;
    if (m_options.takeOnlyLeased) {
        auto prepared = Prepare("SELECT 1 FROM lease_macs WHERE mac = ?1");
        if (!prepared) return prepared.Error();
        leased.emplace(std::move(prepared.Value()));
    }

    TakeResult result;
    const uint64_t end = MacToNumber(range.end);
    for (uint64_t candidate = MacToNumber(range.from); candidate < end && result.taken.size() < size_t(count);
         ++candidate) {
        const MacAddress mac = MacFromNumber(candidate);
        if (leased) {
            leased->Reset();
            leased->Bind(1, MacToUpperHex(mac));
            const int found = leased->Step();
            if (found != SQLITE_ROW && found != SQLITE_DONE) return Fail(found);
            leased->Reset();
            if (found == SQLITE_DONE) continue;  // given back meanwhile
        }
        Statement& query = inUse.Value();
        query.Reset();
        query.Bind(1, MacToUpperHex(mac));
        const int code = query.Step();
        if (leased && code == SQLITE_ROW) {
            query.Reset();
            continue;  // taken by another program of this station
        }
        Attempt row;
        row.item = Item::kMac;
        row.device = device;
        row.mac = mac;
        if (code == SQLITE_ROW) {
            SkippedMac skipped{mac, OutcomeFromText(query.Text(0)).value_or(Outcome::kWritten), query.Text(1),
                               query.Text(2)};
            row.outcome = Outcome::kSkipped;
            row.message = rows::SkippedMessage(skipped);
            result.skipped.push_back(std::move(skipped));
            query.Reset();  // a statement still in progress would keep the commit from ending
        } else if (code == SQLITE_DONE) {
            row.outcome = Outcome::kTaken;
        } else {
            return Fail(code);
        }
        auto id = Insert(row);
        if (!id) return id.Error();
        if (row.outcome == Outcome::kTaken) result.taken.push_back(Reservation{id.Value(), mac});
    }
    Reach("take-before-commit");
    if (auto done = transaction.Commit(); !done) return done.Error();
    return result;
}

// A commit in write-ahead logging has written its frames to the log when it
// returns; syncing the log then makes them durable, as a flushed commit
// would, and any descriptor of the file will do. A checkpoint that has
// copied frames into the database synced the log before and the database
// after, so frames already gone from the log are on disk as well.
std::function<LedgerStatus()> SqliteLedger::Flusher() {
    return [log = m_path + "-wal", path = m_path]() -> LedgerStatus {
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return MakeError(path, LedgerErrorKind::kIo, std::string("cannot open its log: ") + std::strerror(errno));
        }
        const int synced = ::fdatasync(fd);
        const int error = errno;
        ::close(fd);
        if (synced != 0) {
            return MakeError(path, LedgerErrorKind::kIo, std::string("cannot flush its log: ") + std::strerror(error));
        }
        return Done{};
    };
}

LedgerStatus SqliteLedger::SetOutcome(int64_t id, const OutcomeUpdate& update) {
    if (auto refused = rows::RefuseOutcome(update)) return *refused;
    Transaction transaction(*this);
    if (auto done = transaction.Begin(false); !done) return done;
    auto current = Prepare("SELECT outcome FROM attempts WHERE id = ?1");
    if (!current) return current.Error();
    current.Value().Bind(1, id);
    const int code = current.Value().Step();
    if (code == SQLITE_DONE) return rows::NoRow(id);
    if (code != SQLITE_ROW) return Fail(code);
    const std::string outcome = current.Value().Text(0);
    current.Value().Reset();
    if (auto refused = rows::RefuseChange(id, outcome)) return *refused;
    std::string sql = "UPDATE attempts SET outcome = ?2, message = ?3, verified = ?13, " + UpdatedAt("?4");
    if (update.device) {
        sql += ", device_type = ?5, address = ?6, port = ?7, device_name = ?8, device_model = ?9, device_mac = ?10, "
               "device_key = ?12";
    }
    // Only an SN row takes the MAC of its press: a MAC row's MAC is what it hands out.
    if (update.pressMac) sql += ", mac = CASE item WHEN 'sn' THEN ?11 ELSE mac END";
    auto change = Prepare(sql + " WHERE id = ?1");
    if (!change) return change.Error();
    Statement& statement = change.Value();
    statement.Bind(1, id);
    statement.Bind(2, OutcomeText(update.outcome));
    statement.Bind(3, update.message);
    statement.Bind(4, Now());
    statement.Bind(13, static_cast<int64_t>(update.verified ? 1 : 0));
    if (update.device) {
        statement.Bind(5, update.device->deviceType);
        statement.Bind(6, update.device->address);
        statement.Bind(7, static_cast<int64_t>(update.device->port));
        statement.Bind(8, update.device->name);
        statement.Bind(9, update.device->model);
        statement.Bind(10, MacColumn(update.device->reportedMac));
        auto key = DeviceKeyOf(*update.device);
        if (!key) return key.Error();
        statement.Bind(12, key.Value());
    }
    if (update.pressMac) statement.Bind(11, MacColumn(update.pressMac));
    if (const int done = statement.Step(); done != SQLITE_DONE) return Fail(done);
    Reach("outcome-before-commit");
    return transaction.Commit();
}

LedgerStatus SqliteLedger::Grouped(const std::function<void(LedgerStore&)>& writes) {
    if (m_grouped) return LedgerError{LedgerErrorKind::kRefused, "a group of writes cannot hold another"};
    Transaction transaction(*this);
    if (auto done = transaction.Begin(false); !done) return done;
    struct Grouping {
        bool& grouped;
        explicit Grouping(bool& flag) : grouped(flag) { grouped = true; }
        ~Grouping() { grouped = false; }
    };
    {
        Grouping grouping(m_grouped);
        writes(*this);
    }
    Reach("group-before-commit");
    return transaction.Commit();
}

LedgerResult<int64_t> SqliteLedger::InsertAlone(const Attempt& row) {
    Transaction transaction(*this);
    if (auto done = transaction.Begin(false); !done) return done.Error();
    auto id = Insert(row);
    if (!id) return id;
    if (auto done = transaction.Commit(); !done) return done.Error();
    return id;
}

LedgerResult<int64_t> SqliteLedger::RecordSn(const DeviceRef& device, std::string_view sn,
                                             const std::optional<MacAddress>& pressMac, Outcome outcome,
                                             std::string_view message) {
    return InsertAlone(rows::SnRow(device, sn, pressMac, outcome, message));
}

LedgerResult<int64_t> SqliteLedger::RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                                      std::string_view message) {
    return InsertAlone(rows::FailedPressRow(device, item, sn, message));
}

LedgerStatus SqliteLedger::AppendNote(int64_t id, std::string_view note) {
    Transaction transaction(*this);
    if (auto done = transaction.Begin(false); !done) return done;
    auto change = Prepare(
        "UPDATE attempts SET message = CASE message WHEN '' THEN ?2 ELSE message || '; ' || ?2 END, " +
        UpdatedAt("?3") + " WHERE id = ?1");
    if (!change) return change.Error();
    Statement& statement = change.Value();
    statement.Bind(1, id);
    statement.Bind(2, std::string(note));
    statement.Bind(3, Now());
    if (const int code = statement.Step(); code != SQLITE_DONE) return Fail(code);
    if (sqlite3_changes(m_db) == 0) return rows::NoRow(id);
    return transaction.Commit();
}

LedgerResult<std::vector<Attempt>> SqliteLedger::List(const AttemptFilter& filter) {
    std::string sql = std::string("SELECT ") + kRowColumns + " FROM attempts WHERE 1";
    if (filter.mac) sql += " AND (mac = ?1 OR device_mac = ?1)";
    if (!filter.sn.empty()) sql += " AND sn = ?2";
    if (!filter.address.empty()) sql += " AND address = ?3";
    // With a MAC or an SN to look for, their indexes find the few rows; the
    // planner would otherwise walk every row of the outcome in time order
    // (to spare the sort), and a press's look-up would grow with the ledger.
    // The unary + keeps the outcome's index out of the plan.
    if (filter.outcome) sql += filter.mac || !filter.sn.empty() ? " AND +outcome = ?4" : " AND outcome = ?4";
    if (!filter.since.empty()) sql += " AND time >= ?5";
    if (!filter.until.empty()) sql += " AND time < ?6";
    sql += " ORDER BY time DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT ?7";
    auto query = Prepare(sql);
    if (!query) return query.Error();
    Statement& statement = query.Value();
    if (filter.mac) statement.Bind(1, MacToUpperHex(*filter.mac));
    if (!filter.sn.empty()) statement.Bind(2, filter.sn);
    if (!filter.address.empty()) statement.Bind(3, filter.address);
    if (filter.outcome) statement.Bind(4, OutcomeText(*filter.outcome));
    if (!filter.since.empty()) statement.Bind(5, filter.since);
    if (!filter.until.empty()) statement.Bind(6, filter.until);
    if (filter.limit > 0) statement.Bind(7, static_cast<int64_t>(filter.limit));
    std::vector<Attempt> rows;
    int code;
    while ((code = statement.Step()) == SQLITE_ROW) rows.push_back(ReadRow(statement));
    if (code != SQLITE_DONE) return Fail(code);
    return rows;
}

LedgerResult<Attempt> SqliteLedger::Resolve(const MacAddress& mac, Resolution resolution) {
    const std::string macText = MacToUpperHex(mac);
    Transaction transaction(*this);
    if (auto done = transaction.Begin(true); !done) return done.Error();
    auto find = Prepare(std::string("SELECT ") + kRowColumns +
                        " FROM attempts WHERE mac = ?1 AND " + kMacInUse + " LIMIT 1");
    if (!find) return find.Error();
    find.Value().Bind(1, macText);
    const int code = find.Value().Step();
    if (code == SQLITE_DONE) return rows::NotInUse(mac);
    if (code != SQLITE_ROW) return Fail(code);
    Attempt row = ReadRow(find.Value());
    find.Value().Reset();
    if (auto refused = rows::RefuseResolve(row)) return *refused;
    rows::ApplyResolution(row, resolution, Now(), Station());
    auto update = Prepare(
        "UPDATE attempts SET outcome = ?2, resolution = ?3, resolved_time = ?4, resolved_station = ?5, " +
        UpdatedAt("?4") + " WHERE id = ?1");
    if (!update) return update.Error();
    Statement& statement = update.Value();
    statement.Bind(1, row.id);
    statement.Bind(2, OutcomeText(row.outcome));
    statement.Bind(3, ResolutionText(resolution));
    statement.Bind(4, row.resolvedTime);
    statement.Bind(5, row.resolvedStation);
    if (const int done = statement.Step(); done != SQLITE_DONE) return Fail(done);
    if (auto done = transaction.Commit(); !done) return done.Error();
    return row;
}

LedgerResult<Attempt> SqliteLedger::UndoResolve(const MacAddress& mac) {
    const std::string macText = MacToUpperHex(mac);
    Transaction transaction(*this);
    if (auto done = transaction.Begin(true); !done) return done.Error();
    auto find = Prepare(std::string("SELECT ") + kRowColumns +
                        " FROM attempts WHERE item = 'mac' AND mac = ?1 AND resolution != '' ORDER BY id DESC LIMIT 1");
    if (!find) return find.Error();
    find.Value().Bind(1, macText);
    int code = find.Value().Step();
    if (code == SQLITE_DONE) return rows::NoDecision(mac);
    if (code != SQLITE_ROW) return Fail(code);
    Attempt row = ReadRow(find.Value());
    find.Value().Reset();
    // A later row that took the MAC (skipped rows only passed it over).
    auto later = Prepare(
        "SELECT id, time, station FROM attempts WHERE item = 'mac' AND mac = ?1 AND id > ?2 "
        "AND outcome != 'skipped' ORDER BY id LIMIT 1");
    if (!later) return later.Error();
    later.Value().Bind(1, macText);
    later.Value().Bind(2, row.id);
    code = later.Value().Step();
    if (code == SQLITE_ROW) {
        return rows::TakenAgain(mac, later.Value().Int(0), later.Value().Text(1), later.Value().Text(2));
    }
    if (code != SQLITE_DONE) return Fail(code);
    later.Value().Reset();
    const std::string now = Now();
    rows::ApplyUndo(row, now, Station());
    auto update = Prepare(
        "UPDATE attempts SET outcome = 'in doubt', resolution = '', resolved_time = '', resolved_station = '', "
        "message = ?2, " + UpdatedAt("?3") + " WHERE id = ?1");
    if (!update) return update.Error();
    update.Value().Bind(1, row.id);
    update.Value().Bind(2, row.message);
    update.Value().Bind(3, now);
    if (const int done = update.Value().Step(); done != SQLITE_DONE) return Fail(done);
    if (auto done = transaction.Commit(); !done) return done.Error();
    return row;
}

LedgerResult<std::string> SqliteLedger::DeviceKeyOf(const DeviceRef& device) {
    if (!device.reportedMac) return std::string();
    const std::string reported = MacToUpperHex(*device.reportedMac);
    // The MAC it reports was given to it by a row of this ledger: then it is
    // the device that row was for.
    auto giver = Prepare(
        std::string("SELECT device_key FROM attempts WHERE mac = ?1 AND ") + kMacInUse + " LIMIT 1");
    if (!giver) return giver.Error();
    giver.Value().Bind(1, reported);
    const int code = giver.Value().Step();
    if (code == SQLITE_ROW) {
        const std::string key = giver.Value().Text(0);
        return key.empty() ? reported : key;
    }
    if (code != SQLITE_DONE) return Fail(code);
    return reported;
}

LedgerResult<CheckReport> SqliteLedger::Check() {
    CheckReport report;
    auto integrity = Prepare("PRAGMA integrity_check");
    if (!integrity) return integrity.Error();
    int code;
    while ((code = integrity.Value().Step()) == SQLITE_ROW) {
        const std::string line = integrity.Value().Text(0);
        if (line != "ok") report.integrity.push_back(line);
    }
    if (code != SQLITE_DONE) return Fail(code);

    auto twice = Prepare(
        "SELECT mac, id FROM attempts WHERE item = 'mac' AND outcome = 'written' AND mac IN "
        "(SELECT mac FROM attempts WHERE item = 'mac' AND outcome = 'written' GROUP BY mac HAVING count(*) > 1) "
        "ORDER BY mac, id");
    if (!twice) return twice.Error();
    while ((code = twice.Value().Step()) == SQLITE_ROW) {
        const std::optional<MacAddress> mac = ParseMacText(twice.Value().Text(0));
        if (report.writtenTwice.empty() || report.writtenTwice.back().mac != mac.value_or(MacAddress{})) {
            report.writtenTwice.push_back(CheckReport::Duplicate{mac.value_or(MacAddress{}), {}});
        }
        report.writtenTwice.back().rows.push_back(twice.Value().Int(1));
    }
    if (code != SQLITE_DONE) return Fail(code);
    return report;
}

LedgerResult<LineSummary> SqliteLedger::Summarize(const SummaryQuery& query) {
    LineSummary summary;
    // A ledger of schema 1, read as it is, has no counts: they are made from its rows.
    const std::string counted =
        m_schemaVersion >= 2 ? "attempt_counts"
                             : "(SELECT substr(time, 1, 15) AS bucket, station, item, outcome, 1 AS n FROM attempts)";
    auto counts = Prepare(
        "SELECT station, "
        "sum(CASE WHEN item = 'mac' AND outcome = 'written' AND bucket >= ?1 THEN n END), "
        "sum(CASE WHEN item = 'mac' AND outcome = 'written' THEN n END), "
        "sum(CASE WHEN item = 'sn' AND outcome = 'written' AND bucket >= ?1 THEN n END), "
        "sum(CASE WHEN item = 'sn' AND outcome = 'written' THEN n END), "
        "sum(CASE WHEN outcome = 'failed' THEN n END) FROM " +
        counted + " WHERE bucket >= ?2 GROUP BY station ORDER BY station");
    if (!counts) return counts.Error();
    counts.Value().Bind(1, query.hourStart.substr(0, 15));
    counts.Value().Bind(2, query.dayStart.substr(0, 15));
    int code;
    while ((code = counts.Value().Step()) == SQLITE_ROW) {
        const Statement& row = counts.Value();
        summary.stations.push_back({row.Text(0), row.Int(1), row.Int(2), row.Int(3), row.Int(4), row.Int(5), 0});
    }
    if (code != SQLITE_DONE) return Fail(code);

    auto inDoubt = Prepare(
        "SELECT station, count(*) FROM attempts WHERE outcome = 'in doubt' GROUP BY station ORDER BY station");
    if (!inDoubt) return inDoubt.Error();
    while ((code = inDoubt.Value().Step()) == SQLITE_ROW) {
        rows::SetInDoubt(summary, inDoubt.Value().Text(0), inDoubt.Value().Int(1));
    }
    if (code != SQLITE_DONE) return Fail(code);
    rows::SortStations(summary);

    auto failures = Prepare(
        "SELECT station, message, count(*) FROM attempts WHERE time >= ?1 AND outcome = 'failed' "
        "GROUP BY station, message ORDER BY count(*) DESC, station, message LIMIT 100");
    if (!failures) return failures.Error();
    failures.Value().Bind(1, query.dayStart);
    while ((code = failures.Value().Step()) == SQLITE_ROW) {
        summary.failures.push_back({failures.Value().Text(0), failures.Value().Text(1), failures.Value().Int(2)});
    }
    if (code != SQLITE_DONE) return Fail(code);

    auto rate = Prepare("SELECT bucket, station, sum(n) FROM " + counted +
                        " WHERE bucket >= ?1 AND item = 'mac' AND outcome = 'written' GROUP BY 1, 2 ORDER BY 1, 2");
    if (!rate) return rate.Error();
    rate.Value().Bind(1, query.rateStart.substr(0, 15));
    while ((code = rate.Value().Step()) == SQLITE_ROW) {
        summary.rate.push_back({rate.Value().Text(0), rate.Value().Text(1), rate.Value().Int(2)});
    }
    if (code != SQLITE_DONE) return Fail(code);

    if (query.rangeFrom && query.rangeEnd) {
        const uint64_t from = MacToNumber(*query.rangeFrom), end = MacToNumber(*query.rangeEnd);
        auto used = CountUsedMacs(from, end);
        if (!used) return used.Error();
        summary.rangeSize = end > from ? static_cast<int64_t>(end - from) : 0;
        summary.rangeLeft = std::max<int64_t>(0, *summary.rangeSize - used.Value());
    }
    return summary;
}

LedgerResult<int64_t> SqliteLedger::CountUsedMacs(uint64_t from, uint64_t end) {
    constexpr int kBlockBits = 16;  // as used_mac_blocks
    const uint64_t firstBlock = (from + (uint64_t{1} << kBlockBits) - 1) >> kBlockBits;
    const uint64_t endBlock = end >> kBlockBits;
    if (m_schemaVersion < 2 || firstBlock >= endBlock) return CountUsedMacRows(from, end);
    // The whole blocks from the table, the parts of blocks at either end row by row.
    auto head = CountUsedMacRows(from, firstBlock << kBlockBits);
    if (!head) return head;
    auto tail = CountUsedMacRows(endBlock << kBlockBits, end);
    if (!tail) return tail;
    auto blocks = Prepare("SELECT coalesce(sum(used), 0) FROM used_mac_blocks WHERE block >= ?1 AND block < ?2");
    if (!blocks) return blocks.Error();
    auto blockText = [](uint64_t block) {
        // Past the last MAC: above every hexadecimal text.
        if (block >= (uint64_t{1} << (48 - kBlockBits))) return std::string("G");
        return MacToUpperHex(MacFromNumber(block << kBlockBits)).substr(0, 11);
    };
    blocks.Value().Bind(1, blockText(firstBlock));
    blocks.Value().Bind(2, blockText(endBlock));
    if (const int code = blocks.Value().Step(); code != SQLITE_ROW) return Fail(code);
    return head.Value() + tail.Value() + blocks.Value().Int(0);
}

LedgerResult<int64_t> SqliteLedger::CountUsedMacRows(uint64_t from, uint64_t end) {
    if (from >= end) return int64_t{0};
    // The index that guards against a MAC in use twice holds exactly these rows.
    auto used = Prepare(
        std::string("SELECT count(*) FROM attempts INDEXED BY attempts_mac_in_use WHERE ") + kMacInUse +
        " AND mac >= ?1 AND mac < ?2");
    if (!used) return used.Error();
    used.Value().Bind(1, MacToUpperHex(MacFromNumber(from)));
    // The end may lie one past the last MAC, FF:FF:FF:FF:FF:FF.
    used.Value().Bind(2, end > 0xFFFFFFFFFFFF ? std::string("G") : MacToUpperHex(MacFromNumber(end)));
    if (const int code = used.Value().Step(); code != SQLITE_ROW) return Fail(code);
    return used.Value().Int(0);
}

}  // namespace

LedgerResult<std::unique_ptr<LedgerStore>> OpenSqliteLedger(const std::string& path, LedgerOptions options) {
    if (options.station.empty()) options.station = HostStationName();
    if (options.readOnly) options.mustExist = true;
    if (options.mustExist && !std::filesystem::exists(path)) {
        return LedgerError{LedgerErrorKind::kNotFound, "Ledger " + path + " does not exist"};
    }
    // SQLite keeps statistics of its memory under a lock of the whole
    // process at every allocation, which a rack of jobs makes thousands of
    // times a second; nothing here reads them. Only the first use of SQLite
    // in the process can turn them off (later, the call is refused).
    static std::once_flag quiet;
    std::call_once(quiet, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db,
                                     (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                                         (options.mustExist ? 0 : SQLITE_OPEN_CREATE) |
                                         SQLITE_OPEN_NOMUTEX,
                                     nullptr);
    if (code != SQLITE_OK) {
        LedgerError error = SqliteError(db, path, code, options.busyWait);
        sqlite3_close_v2(db);
        return error;
    }
    auto ledger = std::make_unique<SqliteLedger>(db, path, std::move(options));
    if (auto done = ledger->Setup(); !done) return done.Error();
    return std::unique_ptr<LedgerStore>(std::move(ledger));
}

std::string LedgerPathBeside(const std::string& settingsPath) {
    return (std::filesystem::path(settingsPath).parent_path() / kLedgerFileName).string();
}

std::string HostStationName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count());
    const int millis = static_cast<int>(sinceEpoch.count() - static_cast<int64_t>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace korvo::ledger
