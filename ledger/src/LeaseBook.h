// A station's lease of a shared range and its upload bookkeeping, kept in
// its own SQLite ledger (tables lease_macs and uploaded_rows, schema 3;
// ledger_identity, schema 5)
// through a connection of its own. Internal to the ledger library. One
// thread at a time; blocking.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <korvo/ledger/LedgerStore.h>

#include "WriteGate.h"

namespace korvo::ledger {

class LeaseBook {
public:
    // `path`: a ledger of schema 5 or later, already set up by SqliteLedger.
    // `range`: the shared range the station draws from now.
    static LedgerResult<std::unique_ptr<LeaseBook>> Open(const std::string& path, std::string station, std::string range,
                                                        std::chrono::milliseconds busyWait);
    ~LeaseBook();
    LeaseBook(const LeaseBook&) = delete;
    LeaseBook& operator=(const LeaseBook&) = delete;

    // The lease's MACs, but those written whose rows the server has: they
    // are used for good, and the server's rows say so (MarkUploaded).
    LedgerResult<std::vector<MacAddress>> Leased();
    // As Leased, those of the range `range` only.
    LedgerResult<std::vector<MacAddress>> LeasedFrom(const std::string& range);
    // The leased MACs of the station's range that no row of the ledger
    // uses, lowest first: MACs left from a range it drew from before (one
    // left behind after a restore, say) are not handed out.
    LedgerResult<std::vector<MacAddress>> Free();
    LedgerResult<int64_t> FreeCount();
    LedgerStatus Add(const std::vector<MacAddress>& macs, const std::string& range, const std::string& since);
    // Adds those of `macs` that are not on the list and that no row uses;
    // returns how many.
    LedgerResult<int64_t> Adopt(const std::vector<MacAddress>& macs, const std::string& range,
                                const std::string& since);
    // Strikes the leased MACs (of any range) that no row uses off the list, in one
    // transaction flushed to disk, and returns them, lowest first.
    LedgerResult<std::vector<MacAddress>> GiveBackFree();

    // This station's rows that the shared database does not have as they are
    // now, oldest first, at most `limit`.
    LedgerResult<std::vector<Attempt>> Pending(int limit);
    // The rows `ids` as they are now, by id.
    LedgerResult<std::vector<Attempt>> Rows(const std::set<int64_t>& ids);
    // Those of `rows` (read from the ledger) made by this station that the
    // shared database may not have as they are now: not noted as uploaded.
    LedgerResult<std::vector<Attempt>> Unsent(const std::vector<Attempt>& rows);
    // Notes each row as the shared database has it now, and takes the MACs
    // of written ones off the lease's list. Not flushed: lost, the rows are
    // sent again, which changes nothing there.
    LedgerStatus MarkUploaded(const std::vector<Attempt>& rows);
    // Notes no row as uploaded: each is sent again.
    LedgerStatus ForgetUploaded();
    struct Uploaded {
        int64_t rows = 0;
        int64_t lastId = 0;
    };
    LedgerResult<Uploaded> UploadedRows();
    // This station's MACs written since `time`.
    LedgerResult<int64_t> WrittenSince(const std::string& time);
    // The ledger's identity, drawn when the file was made or brought to schema 5.
    LedgerResult<std::string> Identity();
    // The highest line counter of the shared database this station saw
    // confirmed (PgLedger::LineCounter), and noting a new one (kept if higher).
    LedgerResult<int64_t> LineCounter();
    LedgerStatus NoteLineCounter(int64_t counter);
    // The highest id of this station's rows, 0 without any.
    LedgerResult<int64_t> LastRowId();

private:
    LeaseBook(sqlite3* db, std::string path, std::string station, std::string range)
        : m_db(db), m_path(std::move(path)), m_station(std::move(station)), m_range(std::move(range)),
          m_writeGate(WriteGateFor(m_path)) {}
    // The free MACs of the station's range, or with `everyRange` of any.
    LedgerResult<std::vector<MacAddress>> FreeOf(bool everyRange);
    LedgerError Fail() const;
    // Runs `step` in one transaction, rolled back when it fails.
    template <class Step>
    LedgerStatus InTransaction(Step&& step);
    // Runs `sql` with text values; each result row goes to `row`.
    template <class OnRow>
    LedgerStatus Query(const std::string& sql, const std::vector<std::string>& values, OnRow&& row);
    // `sql` prepared on this connection, kept until it closes; nullptr when
    // it cannot be prepared.
    sqlite3_stmt* Prepared(const std::string& sql);

    sqlite3* m_db;
    std::string m_path;
    std::string m_station;
    std::string m_range;
    std::shared_ptr<std::mutex> m_writeGate;  // held around each write (WriteGate.h)
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;  // finalised before the connection closes
};

}  // namespace korvo::ledger
