// Where the ledger's rows live, as its callers see it. The local store is an
// SQLite file beside Account.ini (SqliteLedger.h); a database shared by
// several stations can stand behind the same interface, which is why every
// row carries its station, MACs can be taken one at a time or in blocks ahead,
// and reads see the rows of every station.
//
// Contract for every implementation:
//  - A store object is used by one thread at a time. Several processes and
//    stations may use the same rows at once; the store serialises them.
//  - Nothing is deleted. A row's outcome changes only as SetOutcome and
//    Resolve allow.
//  - A MAC is "used" while some MAC row holds it as taken, written or in
//    doubt; TakeMacs never hands out a used MAC, so no MAC reaches two
//    devices through the ledger.
//  - Every call either does all it says or nothing, and tells which: an error
//    leaves the rows as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/core/MacAddress.h>
#include <korvo/ledger/Attempt.h>
#include <korvo/ledger/LedgerResult.h>
#include <korvo/ledger/LineSummary.h>

namespace korvo::ledger {

// The MACs from `from` (inclusive) to `end` (exclusive), compared as 48-bit
// numbers; a `from` at or beyond `end` holds none.
struct TakeRange {
    MacAddress from;
    MacAddress end;
};

// A MAC that TakeMacs passed over, and why.
struct SkippedMac {
    MacAddress mac;
    Outcome because = Outcome::kWritten;  // the outcome of the row that uses it: written, in doubt or taken
    std::string since;                    // that row's time
    std::string station;                  // that row's station
};

// A MAC taken for a device: the row `id` holds it as taken until its outcome
// is stored.
struct Reservation {
    int64_t id = 0;
    MacAddress mac;
};

struct TakeResult {
    std::vector<Reservation> taken;   // in ascending order; fewer than asked when the range ran out
    std::vector<SkippedMac> skipped;  // each also recorded as a skipped row
};

// The outcome of an attempt, as stored by SetOutcome.
struct OutcomeUpdate {
    Outcome outcome = Outcome::kWritten;  // written, failed or in doubt
    std::string message;                  // what the operator saw
    // When set, replaces the row's device: for MACs taken ahead, before the
    // device was known, or for a name and model read after the take.
    std::optional<DeviceRef> device;
    // When set on an SN row: the MAC written to the device in the same press.
    std::optional<MacAddress> pressMac;
    // The outcome is what the device was read back to hold (Attempt::verified).
    bool verified = false;
};

// What Check found. Clean() when the database reports no damage and no MAC
// is held as written by more than one row.
struct CheckReport {
    std::vector<std::string> integrity;  // the database's own findings; empty when it says "ok"
    struct Duplicate {
        MacAddress mac;
        std::vector<int64_t> rows;
    };
    std::vector<Duplicate> writtenTwice;
    bool Clean() const { return integrity.empty() && writtenTwice.empty(); }
};

class LedgerStore {
public:
    virtual ~LedgerStore() = default;

    // The name this store writes into the rows it makes.
    virtual const std::string& Station() const = 0;

    // The range this store takes MACs from whatever range TakeMacs is given
    // (a range shared by several stations), as far as it knows it; none for
    // a store that takes from the range it is given. Asks nothing.
    virtual std::optional<TakeRange> DrawsFrom() const { return std::nullopt; }

    // Takes up to `count` (at least 1) MACs of `range` for `device`, lowest
    // first: every used MAC on the way is passed over and recorded as a
    // skipped row. The taken rows are on disk before this returns, so a MAC
    // is never sent before the ledger holds it. Fewer than `count` taken
    // (none at all: the range is exhausted) is a result, not an error.
    virtual LedgerResult<TakeResult> TakeMacs(const TakeRange& range, int count, const DeviceRef& device) = 0;

    // As TakeMacs, but the taken rows are sure to be on disk only once a
    // Flusher of this store has run after it returns: for a caller that
    // holds the MACs back until then, and would rather not keep other jobs
    // waiting for the disk's flush meanwhile. The default takes durably.
    virtual LedgerResult<TakeResult> TakeMacsAhead(const TakeRange& range, int count, const DeviceRef& device) {
        return TakeMacs(range, count, device);
    }

    // A call that brings every write this store committed so far to disk,
    // and says whether it could. Unlike the store itself it may run on any
    // thread while another thread uses the store. The default has nothing
    // to do: its writes reach the disk as the calls above say.
    virtual std::function<LedgerStatus()> Flusher() {
        return [] { return LedgerStatus(Done{}); };
    }

    // Stores what became of a taken row (MAC or SN): written, failed, or in
    // doubt. A row in doubt may still get its real outcome. Any other change
    // (a row already written, failed or skipped) is refused with kRefused;
    // an unknown id gives kNotFound. Not flushed to disk before it returns:
    // losing it in a power cut leaves the MAC in doubt, a gap and never a
    // duplicate.
    virtual LedgerStatus SetOutcome(int64_t id, const OutcomeUpdate& update) = 0;

    // Appends an SN row: taken before the SN is sent (then SetOutcome), or
    // skipped when the operator did not confirm it. `pressMac` is the MAC
    // written to the same device in the same press, if any. Returns its id.
    virtual LedgerResult<int64_t> RecordSn(const DeviceRef& device, std::string_view sn,
                                           const std::optional<MacAddress>& pressMac, Outcome outcome,
                                           std::string_view message) = 0;

    // Appends a failed row for a press that ended before it took a MAC or
    // claimed an SN (the device could not be reached, refused the login, ...):
    // a MAC row without a MAC when the press was to write one, else an SN row
    // with `sn`. `message` is the cause. Returns its id.
    virtual LedgerResult<int64_t> RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                                    std::string_view message) = 0;

    // Adds `note` to the message of row `id`, whatever its outcome (the
    // outcome itself does not change): how a written MAC was replaced on its
    // device, say. kNotFound for an unknown id.
    virtual LedgerStatus AppendNote(int64_t id, std::string_view note) = 0;

    // Runs `writes` with every write it makes on this store (SetOutcome,
    // RecordSn, RecordFailedPress, AppendNote: the writes that need not reach
    // the disk before they return) in one transaction, so that the writes of
    // many jobs at once cost one commit. Each write still gives its own
    // result, and one that fails leaves the rows as they were without
    // undoing the others; but they are stored only if the result of Grouped
    // is Done: an error undoes every write of the group, whatever each said.
    // A write that must reach the disk before it returns (TakeMacs, Resolve)
    // is refused inside a group. `writes` must not call Grouped. The default
    // runs them one by one, each in its own transaction.
    virtual LedgerStatus Grouped(const std::function<void(LedgerStore&)>& writes) {
        writes(*this);
        return Done{};
    }

    // The rows that pass `filter`, newest first, from every station.
    virtual LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter) = 0;

    // An operator's decision about the in-doubt MAC `mac`: written keeps it
    // used, free makes it available again. The decision, its time and station
    // are stored on the row. kNotFound when no row holds the MAC; kRefused
    // when it is not in doubt (written, or taken by a press still running).
    virtual LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution) = 0;

    // Takes back the last decision stored about `mac`: its row is in doubt
    // again, and the message of the row keeps the decision that was taken
    // back, when and where. kNotFound when no decision about the MAC is
    // stored; kRefused when the MAC was taken again after the decision (a
    // freed MAC handed to another device), which the decision then stands for.
    virtual LedgerResult<Attempt> UndoResolve(const MacAddress& mac) = 0;

    // DeviceRef::key of a device as described (empty without a reported MAC).
    virtual LedgerResult<std::string> DeviceKeyOf(const DeviceRef& device) = 0;

    // The database's own integrity check, and no MAC written twice.
    virtual LedgerResult<CheckReport> Check() = 0;

    // The line's figures as of the query's times, from every station.
    // Reads only; each part is one query, so a row stored meanwhile may
    // show in one part and not yet in another.
    virtual LedgerResult<LineSummary> Summarize(const SummaryQuery& query) = 0;
};

}  // namespace korvo::ledger
