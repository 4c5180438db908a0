// The ledger in a PostgreSQL database that several stations share, through
// libpq. Rows of every station go to the one database, so a MAC taken by any
// station is used for all of them, and reads see the whole line.
//
// Opening connects (libpq's connection string: several hosts, the password
// file and the PG* environment variables work as for any PostgreSQL client),
// creates the schema on first use or brings an older one up to date in one
// transaction, and refuses a database of a newer schema with kNewerSchema,
// leaving it as it is. Every call waits at most the statement time-out on the
// server, and a server that stops answering is an error within seconds
// (kUnreachable), never a hang. A lost connection is not mended: the caller
// opens the ledger anew (LedgerMacSource does at its next use).
//
// Named ranges: a station that names a range in its options takes its MACs
// from that range, whatever range TakeMacs is given: MACs given back (failed,
// or freed by an operator) first, lowest first, then the next never handed
// out. Ranges never overlap; the database refuses one that would.
//
// Like SqliteLedger, opening makes the rows this station left as taken "in
// doubt" when no other process of this station is connected.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// The schema this version reads and writes in a PostgreSQL database.
inline constexpr int kPgLedgerSchemaVersion = 3;

struct PgLedgerOptions {
    std::string connection;  // libpq's connection string
    std::string station;     // empty: this machine's host name
    std::string range;       // the named range to take MACs from; empty: the range each take names
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds statementTimeout{5000};
    // For viewers beside the stations: the server refuses every write,
    // the schema is only checked (kNotFound when the database holds no
    // ledger) and no row is marked in doubt.
    bool readOnly = false;
    // The clock of the rows' times; tests set their own.
    std::function<std::chrono::system_clock::time_point()> clock;
    // The identity of the station's own ledger, which a shared ledger sets:
    // opening registers it (Register, with `ledgerSentBefore`) before it
    // changes anything of the station, and fails with kOtherLedger when it
    // is refused. Empty: nothing is registered.
    std::string ledgerId;
    bool ledgerSentBefore = false;
};

// A range of MACs in the database: [begin, end), as TakeRange.
struct SharedRange {
    std::string name;
    MacAddress begin;
    MacAddress end;
    bool locked = false;
    std::string created;  // when, as the rows' times
};

// The most MACs in doubt RangeReport lists one by one.
inline constexpr int kRangeReportGaps = 50;

// Where every MAC of a range is, at one moment.
struct RangeReport {
    SharedRange range;
    int64_t size = 0;
    int64_t handedOut = 0;  // below the first MAC never handed out (taken or leased)
    int64_t written = 0;
    int64_t inDoubt = 0;
    int64_t taken = 0;   // held by a press still running (or left by one that died)
    int64_t leased = 0;  // held ahead by a station, not yet used by any row
    int64_t free = 0;    // never handed out, or given back
    int64_t givenBack = 0;  // of the free ones: handed out once and given back
    struct Lease {
        std::string station;
        int64_t macs = 0;   // not yet used by any row
        std::string since;  // when the oldest of them was leased
    };
    std::vector<Lease> leases;  // by station
    // Handed out and held by no row, lease or give-back: lost. Zero unless
    // something outside Korvo changed the database.
    int64_t gap = 0;
    // The MACs in doubt or left taken, with their cause, lowest first (at
    // most kRangeReportGaps of them).
    struct Gap {
        MacAddress mac;
        Outcome outcome = Outcome::kInDoubt;
        std::string station;
        std::string since;
        std::string cause;  // the row's message
    };
    std::vector<Gap> gaps;
    // Written MACs per hour over the last hour and the last day, and when
    // the free MACs run out at each (empty when nothing was written).
    double ratePerHourLastHour = 0, ratePerHourLastDay = 0;
    std::string runsOutAtHourRate, runsOutAtDayRate;
};

class PgLedger : public LedgerStore {
public:
    // Creates a range. kRefused when `range` is empty or backwards, its
    // name is taken, or it overlaps another range (named in the message).
    virtual LedgerStatus CreateRange(const SharedRange& range) = 0;
    // Every range, by name.
    virtual LedgerResult<std::vector<SharedRange>> ListRanges() = 0;
    // kNotFound for an unknown name.
    virtual LedgerResult<RangeReport> ShowRange(const std::string& name) = 0;
    // A locked range hands out nothing (TakeMacs refuses with kRefused).
    // kNotFound for an unknown name.
    virtual LedgerStatus LockRange(const std::string& name, bool locked) = 0;

    // Leases for outages (see SharedLedger.h). Leases up to `count` MACs of
    // the store's named range to its station, from the same pool as
    // TakeMacs; fewer when the range runs out. kRefused without a named
    // range or when it is locked.
    virtual LedgerResult<std::vector<MacAddress>> Lease(int count) = 0;
    // An operator's word that the own ledger of `station` is gone: ends
    // every lease of the station, and the MACs of it that no row uses become
    // in doubt (that ledger may have handed them out without sending its
    // rows), each with a row that says so; the ledger is refused should it
    // come back, and a new one may take the station's name. kRefused, with
    // nothing changed, while a program of the station is connected. Flushed.
    // Returns how many MACs became in doubt.
    virtual LedgerResult<int64_t> ReleaseLease(const std::string& station) = 0;
    // Registers `ledgerId`, the identity kept in the station's own ledger
    // file, as the ledger of this store's station, or finds it registered.
    // kOtherLedger, with nothing changed, when the name is registered to
    // another ledger, when this ledger was released as gone, or when the
    // name has rows or a lease from before identities were kept and
    // `sentBefore` is false (this ledger never sent or leased anything, so
    // they are another's). Flushed.
    virtual LedgerStatus Register(const std::string& ledgerId, bool sentBefore) = 0;
    // Gives back those of `macs` that this store's station leases and no row
    // uses: they return to their range. Flushed. Returns how many returned.
    virtual LedgerResult<int64_t> ReturnLease(const std::vector<MacAddress>& macs) = 0;
    // Stores rows this station made in its own ledger first, in one
    // transaction, each under that ledger's id (`id`): sent again, cut off or
    // not, a row changes nothing more; a changed outcome or message updates
    // it. Not flushed: see Flush.
    virtual LedgerStatus Upload(const std::vector<Attempt>& rows) = 0;
    // As List, but without the rows of this store's station that came from
    // its own ledger under the ids `exceptOrigins`: a station that has them
    // as they are now adds them itself.
    virtual LedgerResult<std::vector<Attempt>> ListExcept(const AttemptFilter& filter,
                                                          const std::vector<int64_t>& exceptOrigins) = 0;
    // Brings every change this store made so far to disk (and to a
    // synchronous standby). Lease and TakeMacs do it themselves.
    virtual LedgerStatus Flush() = 0;

    // What the server holds of this station, to tell whether it forgot any.
    struct StationMemory {
        std::vector<MacAddress> leased;  // ascending
        int64_t uploadedRows = 0;
        int64_t lastUploadedId = 0;
        // The line's counter, which every confirmed write of any station
        // moves on: below a value a station saw confirmed, the database
        // forgot what the line did since.
        int64_t lineCounter = 0;
    };
    virtual LedgerResult<StationMemory> Remembers() = 0;
    // The line's counter as this store's last confirmed write (Flush, Lease,
    // TakeMacs, ...) left it; 0 before any.
    virtual int64_t LineCounter() const = 0;
};

// Connects and sets up the ledger; the store keeps the connection until it
// is destroyed.
LedgerResult<std::unique_ptr<PgLedger>> OpenPgLedger(PgLedgerOptions options);

}  // namespace korvo::ledger
