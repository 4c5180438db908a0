// The station's bookkeeping when a ledger stands beside Account.ini: every
// MAC is taken in the ledger (on disk) before it is sent, used MACs are passed
// over, and what became of each MAC and SN, and of every press that failed
// before it took anything, is recorded. Account.ini keeps its keys and
// meaning: the begin advances and the count goes down as before, through the
// settings source given at construction.
//
// It also is the station's SN register: an SN that the ledger has on another
// device is found, and what became of each SN sent is recorded.
//
// The ledger is opened on first use and, after a failure, tried again at the
// next use: a ledger held by another program for a while works again once it
// is let go. While it cannot be used, Take hands out nothing (the one-line
// reason is in the take's error), the SN register knows of nothing (SNs go
// unguarded, as they went before there was a ledger) and failed presses are
// not recorded.
//
// Thread-safe: any number of jobs take, keep and settle at once. Nothing of
// one press is kept here between two calls; each call carries its ticket.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <korvo/core/MacSource.h>
#include <korvo/core/PressLog.h>
#include <korvo/core/SnRegister.h>
#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// The ledger's view of the device an engine names.
DeviceRef DeviceRefOf(const DeviceIdentity& device);

class LedgerMacSource : public MacSource, public SnRegister, public PressLog {
public:
    using Opener = std::function<LedgerResult<std::unique_ptr<LedgerStore>>()>;

    // `open` opens the ledger; `settings` keeps Account.ini (normally an
    // IniMacSource) and must outlive this object.
    LedgerMacSource(Opener open, MacSource& settings);

    // Opens the ledger now if it is not open. The error says why not.
    LedgerStatus Open();

    // The MACs in doubt, oldest first (empty when the ledger cannot be read).
    std::vector<Attempt> InDoubt();

    // Runs `use` on the store, opened if need be, under this source's lock:
    // another source of the same station writes through this connection
    // instead of queueing behind it. The error says why the store cannot be
    // opened (`use` is then not called). `use` must not call this source.
    LedgerStatus UseStore(const std::function<void(LedgerStore&)>& use);
    // A write of rows that need not reach the disk before it returns
    // (LedgerStore::Grouped says which), and its result.
    using Write = std::function<LedgerStatus(LedgerStore&)>;
    // Runs `write` on the store in one transaction with the writes that other
    // jobs hand in meanwhile: while one group commits, the next jobs' writes
    // queue, and the first of them to get the store stores them all, so that
    // a rack's outcomes do not each pay a commit. Blocks until `write` ran
    // and its group was stored. `open`: the store is opened if need be (else
    // a closed store is an error). The result is what `write` returned, or
    // the error that kept it from being stored (the store could not be
    // opened or was closed, or the group's commit failed). `write` must not
    // call this source.
    LedgerStatus GroupedWrite(const Write& write, bool open);

    // The shared range the ledger draws from, as last seen (LedgerStore::
    // DrawsFrom, read at opening and at each take, or told by NoteSharedRange);
    // none for the ledger beside Account.ini, and none until a shared ledger
    // first heard from its server. Never waits for the ledger: for front ends
    // that build jobs.
    std::optional<TakeRange> SharedRange() const;
    // A shared ledger told the range it draws from (SharedLedgerOptions::
    // onRange). Any thread; never waits for the ledger.
    void NoteSharedRange(const std::optional<TakeRange>& range);

    // MacSource
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override;
    // Records the MAC as written (not flushed: see LedgerStore::SetOutcome),
    // then advances Account.ini through the settings source. `stored` is false
    // when either could not be stored; the MAC stays used in the ledger in any
    // case (written, or in doubt).
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override;
    void GiveBack(const MacTake& take, const std::string& message, bool verified) override;
    // Records the MAC in doubt with `message`, then advances Account.ini.
    KeepResult Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) override;
    std::optional<WrittenMac> FindWritten(const MacAddress& mac) override;
    void NoteReplaced(const WrittenMac& old, const MacAddress& replacement) override;

    // SnRegister
    std::optional<EarlierSn> FindOnOtherDevice(const std::string& sn, const DeviceIdentity& device) override;
    uint64_t Claim(const std::string& sn, const DeviceIdentity& device, const std::string& note) override;
    void Decline(const std::string& sn, const DeviceIdentity& device, const std::string& note) override;
    void Settle(uint64_t ticket, const SnSettlement& settlement) override;

    // PressLog
    void RecordFailedPress(const DeviceIdentity& device, const FailedPress& press) override;

private:
    struct PendingWrite {
        const Write* write = nullptr;
        bool open = false;
        std::optional<LedgerStatus> status;  // set, under m_mutex, once stored or failed
    };
    LedgerStore* StoreLocked(LedgerError* error);
    // Stores every write queued so far, in one group.
    void WriteGroupLocked();
    // Stores `update` on the row of `ticket`, grouped with other jobs' writes.
    LedgerStatus StoreOutcome(uint64_t ticket, const OutcomeUpdate& update);
    void SetOutcome(uint64_t ticket, Outcome outcome, const std::string& message, bool verified);

    Opener m_open;
    MacSource& m_settings;
    std::mutex m_mutex;
    std::unique_ptr<LedgerStore> m_store;  // guarded by m_mutex
    std::mutex m_pendingMutex;             // only for m_pending: queueing never waits for a commit
    std::vector<PendingWrite*> m_pending;  // each owned by the GroupedWrite call waiting for it
    mutable std::mutex m_rangeMutex;       // only for m_sharedRange, so that reading it never waits on a take
    std::optional<TakeRange> m_sharedRange;
};

}  // namespace korvo::ledger
