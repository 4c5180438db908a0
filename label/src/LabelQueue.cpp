/*
 * Keeps label jobs in a SQLite table whose rows move through the states waiting, sending, printed
 * and in doubt. Open creates the table and, in the same setup script, turns rows left in sending
 * by an earlier run into in doubt. The public methods take m_mutex and run their writes as one
 * BEGIN IMMEDIATE transaction through InTransaction, so a batch of inserts or state changes
 * commits whole or not at all. Select, Insert and UpdateStates expect the caller to hold the mutex
 * and, when they write, an open transaction. NoteRound stores new labels, notes printed ones and
 * claims the next waiting ones as sending in a single commit.
 */
#include <korvo/label/LabelQueue.h>

#include <filesystem>

#include <sqlite3.h>

namespace korvo::label {
namespace {

// created defaults to a UTC ISO 8601 time with milliseconds; printed stays '' until the row is
// noted printed. The (state, id) index serves the lookups of waiting rows in id order.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS labels ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mac TEXT NOT NULL, sn TEXT NOT NULL, zpl TEXT NOT NULL,"
    " copy INTEGER NOT NULL DEFAULT 0,"
    " state TEXT NOT NULL,"
    " created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
    " printed TEXT NOT NULL DEFAULT '',"
    " note TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS labels_state ON labels(state, id);";

constexpr char kCutNote[] = "the program stopped between sending the label and noting it printed";

// Any text other than the three known names reads as waiting.
LabelState StateOf(std::string_view text) {
    if (text == "sending") return LabelState::kSending;
    if (text == "printed") return LabelState::kPrinted;
    if (text == "in_doubt") return LabelState::kInDoubt;
    return LabelState::kWaiting;
}

// A NULL column becomes an empty string.
std::string Text(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// A prepared statement, finalized when it goes out of scope.
struct Statement {
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void Bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may go away before the
        // statement steps.
        sqlite3_bind_text(handle, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    sqlite3_stmt* handle = nullptr;
};

}  // namespace

// The queue file sits in the same directory as the settings file, under the name
// kLabelQueueFileName.
std::string LabelQueuePathBeside(const std::string& settingsPath) {
    return (std::filesystem::path(settingsPath).parent_path() / kLabelQueueFileName).string();
}

std::string_view LabelStateText(LabelState state) {
    switch (state) {
        case LabelState::kWaiting: return "waiting";
        case LabelState::kSending: return "sending";
        case LabelState::kPrinted: return "printed";
        case LabelState::kInDoubt: return "in_doubt";
    }
    // Reached only for a value outside the enum.
    return "waiting";
}

std::unique_ptr<LabelQueue> LabelQueue::Open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error != nullptr) *error = "the label queue " + path + " cannot be opened: " + sqlite3_errmsg(db);
        // sqlite3_open_v2 may hand back a handle even when it fails, and that handle must still be
        // closed; closing a null handle does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 5 seconds for a lock held by another connection to the same file before a
    // statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // WAL with FULL: a noted change survives a power cut.
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") + kSchema +
                              "UPDATE labels SET state='in_doubt', note='" + kCutNote + "' WHERE state='sending';";
    char* message = nullptr;
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        if (error != nullptr) *error = "the label queue " + path + " cannot be used: " + (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<LabelQueue>(new LabelQueue(db));
}

LabelQueue::~LabelQueue() { sqlite3_close(m_db); }

// Returns 0 when the insert fails, because AddAll then returns no ids; AUTOINCREMENT row ids start
// at 1.
int64_t LabelQueue::Add(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy) {
    const std::vector<int64_t> ids = AddAll({NewLabel{mac, sn, zpl, copy}});
    return ids.empty() ? 0 : ids.front();
}

std::vector<int64_t> LabelQueue::AddAll(const std::vector<NewLabel>& labels) {
    std::vector<int64_t> ids;
    std::lock_guard lock(m_mutex);
    // A failed transaction rolls back, so any ids collected before the failure are dropped and the
    // result is empty.
    if (!InTransaction([&] { return Insert(labels, &ids); })) return {};
    return ids;
}

std::vector<QueuedLabel> LabelQueue::Select(const std::string& where, const std::string& key) {
    // `where` is appended as it stands; callers that pass a key refer to it as ?1.
    const std::string sql = "SELECT id, mac, sn, zpl, copy, state, created, printed, note FROM labels " + where;
    Statement select(m_db, sql.c_str());
    if (!key.empty()) select.Bind(1, key);
    std::vector<QueuedLabel> rows;
    // The loop stops at the first step that gives no row, whether the end of the rows or an error.
    while (sqlite3_step(select.handle) == SQLITE_ROW) {
        QueuedLabel row;
        row.id = sqlite3_column_int64(select.handle, 0);
        row.mac = Text(select.handle, 1);
        row.sn = Text(select.handle, 2);
        row.zpl = Text(select.handle, 3);
        row.copy = sqlite3_column_int(select.handle, 4) != 0;
        row.state = StateOf(Text(select.handle, 5));
        row.created = Text(select.handle, 6);
        row.printed = Text(select.handle, 7);
        row.note = Text(select.handle, 8);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<QueuedLabel> LabelQueue::NextWaiting() {
    std::lock_guard lock(m_mutex);
    // The lowest id comes first, so labels leave in the order they were added.
    auto rows = Select("WHERE state='waiting' ORDER BY id LIMIT 1", {});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

bool LabelQueue::UpdateStates(const std::vector<int64_t>& ids, LabelState state, const std::string& note) {
    // Only the change to printed stamps the printed time.
    Statement update(m_db, state == LabelState::kPrinted
                               ? "UPDATE labels SET state=?1, note=?2, printed=strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                                 "WHERE id=?3"
                               : "UPDATE labels SET state=?1, note=?2 WHERE id=?3");
    update.Bind(1, std::string(LabelStateText(state)));
    update.Bind(2, note);
    for (const int64_t id : ids) {
        sqlite3_bind_int64(update.handle, 3, id);
        // Each id must change exactly one row; an id that matches no row fails the whole call, and
        // the caller's transaction rolls back.
        const bool changed = sqlite3_step(update.handle) == SQLITE_DONE && sqlite3_changes(m_db) == 1;
        // The reset keeps bindings 1 and 2; only the id is bound afresh on each pass.
        sqlite3_reset(update.handle);
        if (!changed) return false;
    }
    return true;
}

bool LabelQueue::Insert(const std::vector<NewLabel>& labels, std::vector<int64_t>* ids) {
    Statement insert(m_db, "INSERT INTO labels(mac, sn, zpl, copy, state) VALUES(?1, ?2, ?3, ?4, 'waiting')");
    for (const NewLabel& label : labels) {
        insert.Bind(1, label.mac);
        insert.Bind(2, label.sn);
        insert.Bind(3, label.zpl);
        sqlite3_bind_int(insert.handle, 4, label.copy ? 1 : 0);
        const bool stored = sqlite3_step(insert.handle) == SQLITE_DONE;
        sqlite3_reset(insert.handle);
        if (!stored) return false;
        // The row id is read right after the step, on the same connection and under m_mutex, so it
        // belongs to this row.
        if (ids != nullptr) ids->push_back(sqlite3_last_insert_rowid(m_db));
    }
    return true;
}

template <typename Change>
bool LabelQueue::InTransaction(Change change) {
    // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than
    // partway through the change.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (change() && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    // Reached when the change or the commit failed; the rollback undoes whatever part of the
    // change was made.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool LabelQueue::SetStates(const std::vector<int64_t>& ids, LabelState state, const std::string& note) {
    // An empty list counts as success and does not touch the database.
    if (ids.empty()) return true;
    std::lock_guard lock(m_mutex);
    return InTransaction([&] { return UpdateStates(ids, state, note); });
}

std::optional<std::vector<QueuedLabel>> LabelQueue::NoteRound(const std::vector<NewLabel>& added,
                                                              const std::vector<int64_t>& printed, int limit) {
    std::lock_guard lock(m_mutex);
    std::vector<QueuedLabel> sending;
    const bool noted = InTransaction([&] {
        if (!Insert(added, nullptr) || !UpdateStates(printed, LabelState::kPrinted, {})) return false;
        if (limit <= 0) return true;
        sending = Select("WHERE state='waiting' ORDER BY id LIMIT " + std::to_string(limit), {});
        std::vector<int64_t> ids;
        for (QueuedLabel& label : sending) {
            ids.push_back(label.id);
            label.state = LabelState::kSending;
        }
        // With no waiting rows the id list is empty and UpdateStates succeeds at once.
        return UpdateStates(ids, LabelState::kSending, {});
    });
    if (!noted) return std::nullopt;
    return sending;
}

bool LabelQueue::MarkWaiting(int64_t id, const std::string& why) { return SetStates({id}, LabelState::kWaiting, why); }
bool LabelQueue::MarkSending(int64_t id) { return SetStates({id}, LabelState::kSending, {}); }
bool LabelQueue::MarkPrinted(int64_t id) { return SetStates({id}, LabelState::kPrinted, {}); }
bool LabelQueue::MarkInDoubt(int64_t id, const std::string& why) { return SetStates({id}, LabelState::kInDoubt, why); }
bool LabelQueue::MarkInDoubt(const std::vector<int64_t>& ids, const std::string& why) {
    return SetStates(ids, LabelState::kInDoubt, why);
}

std::vector<QueuedLabel> LabelQueue::Find(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // The MAC matches case-insensitively, the SN exactly; the newest rows come first.
    return Select("WHERE upper(mac)=upper(?1) OR sn=?1 ORDER BY id DESC", key);
}

std::vector<QueuedLabel> LabelQueue::All() {
    std::lock_guard lock(m_mutex);
    return Select("ORDER BY id", {});
}

int LabelQueue::Count(LabelState state) {
    std::lock_guard lock(m_mutex);
    Statement count(m_db, "SELECT count(*) FROM labels WHERE state=?1");
    count.Bind(1, std::string(LabelStateText(state)));
    // Gives 0 as well when the step yields no row.
    return sqlite3_step(count.handle) == SQLITE_ROW ? sqlite3_column_int(count.handle, 0) : 0;
}

}  // namespace korvo::label
