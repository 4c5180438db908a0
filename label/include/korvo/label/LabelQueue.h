// The labels of a station on disk (KorvoLabels.db, an SQLite file beside
// Account.ini and the ledger): each label waits here until its printer took
// it, so that a printer out of paper, paused or gone loses none.
//
// A label's life: waiting -> sending -> printed, or -> in_doubt when the
// connection broke after sending began, or the program stopped between
// sending and noting (found at Open). A label in doubt is never sent again
// by itself: the operator is told, and a reprint is a new label marked COPY.
// Each change is on disk before the call returns.
//
// Any thread; calls are serialised inside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace korvo::label {

inline constexpr char kLabelQueueFileName[] = "KorvoLabels.db";

// The queue's file for the station whose settings file is `settingsPath`.
std::string LabelQueuePathBeside(const std::string& settingsPath);

enum class LabelState { kWaiting, kSending, kPrinted, kInDoubt };

std::string_view LabelStateText(LabelState state);  // "waiting", "sending", "printed", "in_doubt"

struct QueuedLabel {
    int64_t id = 0;
    std::string mac;
    std::string sn;
    std::string zpl;
    bool copy = false;
    LabelState state = LabelState::kWaiting;
    std::string created;  // UTC, ISO 8601
    std::string printed;  // UTC, ISO 8601; empty until printed
    std::string note;     // why it is in doubt
};

class LabelQueue {
public:
    // Opens or creates the file; null with `error` set when it cannot. Rows
    // left in `sending` by a run that stopped are put in doubt.
    static std::unique_ptr<LabelQueue> Open(const std::string& path, std::string* error);
    ~LabelQueue();
    LabelQueue(const LabelQueue&) = delete;
    LabelQueue& operator=(const LabelQueue&) = delete;

    // Adds a waiting label; its id, or 0 when it could not be stored.
    int64_t Add(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy);
    struct NewLabel {
        std::string mac, sn, zpl;
        bool copy = false;
    };
    // Adds waiting labels in one transaction (one commit to disk), in order;
    // their ids, or empty when none could be stored.
    std::vector<int64_t> AddAll(const std::vector<NewLabel>& labels);
    // The oldest waiting label.
    std::optional<QueuedLabel> NextWaiting();
    // Each returns false when the change could not be stored.
    bool MarkSending(int64_t id);
    // Back to waiting: the printer could not be reached, so it cannot have it.
    bool MarkWaiting(int64_t id, const std::string& why);
    bool MarkPrinted(int64_t id);
    bool MarkInDoubt(int64_t id, const std::string& why);
    // The same for a group, in one transaction (one commit to disk): all of
    // them change, or none (false).
    bool MarkInDoubt(const std::vector<int64_t>& ids, const std::string& why);
    // A round of a spooler in one transaction (one commit to disk): adds
    // `added` as waiting, notes `printed` printed, then notes the oldest
    // `limit` waiting labels sending (none when `limit` is 0). The labels
    // now sending, oldest first; nullopt when it could not be stored
    // (nothing changed).
    std::optional<std::vector<QueuedLabel>> NoteRound(const std::vector<NewLabel>& added,
                                                      const std::vector<int64_t>& printed, int limit);
    // Every label whose MAC or SN is `key` (a MAC in any case), newest first.
    std::vector<QueuedLabel> Find(const std::string& key);
    // Every label, oldest first.
    std::vector<QueuedLabel> All();
    // How many labels are in `state`.
    int Count(LabelState state);

private:
    explicit LabelQueue(sqlite3* db) : m_db(db) {}
    bool SetStates(const std::vector<int64_t>& ids, LabelState state, const std::string& note);
    // With m_mutex held, inside a transaction: false when a change failed.
    bool UpdateStates(const std::vector<int64_t>& ids, LabelState state, const std::string& note);
    bool Insert(const std::vector<NewLabel>& labels, std::vector<int64_t>* ids);
    // With m_mutex held: runs `change` in one transaction, committed when it
    // returns true, else rolled back.
    template <typename Change>
    bool InTransaction(Change change);
    std::vector<QueuedLabel> Select(const std::string& where, const std::string& key);

    std::mutex m_mutex;
    sqlite3* m_db;
};

}  // namespace korvo::label
