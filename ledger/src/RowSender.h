// The thread of a shared ledger (SharedLedger.h) that talks to the server
// for the station's writes: it sends the rows the station wrote in its own
// ledger, tops the lease up, and connects again after an outage, with the
// check that the server forgot nothing. Internal to the ledger library.
//
// Why a thread: a press used to wait for a server round trip (and now and
// then a flush) after each of its writes. Here a write only notes the row's
// id; the thread sends whatever was noted since its last round in one
// transaction, in the order of the ids, so a busy station sends many rows
// per commit and its presses never wait for the server. The rows are in the
// station's own ledger first (a take flushed to disk), so nothing is lost
// while they wait; and they are noted as uploaded only once the server has
// them on disk, so a round cut off is sent again and changes nothing there.
//
// Thread-safe: Note, NoteAll, SendNow and the state getters may be called
// from the station's thread while the sender runs. The lease lock
// (LeaseLock) is held by the station while it takes from the lease and by
// the sender while it gives an old lease back, so that no MAC is taken
// from a lease that is being returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <korvo/ledger/SharedLedger.h>

#include "LeaseBook.h"

namespace korvo::ledger {

class RowSender {
public:
    // `book`: a connection of the sender's own to the station's ledger.
    // `mayGiveBack`: no other program of the station held its lease at the
    // start (LeaseHolder::Alone), so the lease held before may be given back.
    RowSender(SharedLedgerOptions options, std::unique_ptr<LeaseBook> book, bool mayGiveBack);
    // Sends what is still noted (when connected), then stops the thread.
    ~RowSender();
    RowSender(const RowSender&) = delete;
    RowSender& operator=(const RowSender&) = delete;

    // Starts the thread, whose first round connects (if the server can be
    // reached) and checks what the server remembers. Returns at once: the
    // caller may be a window. The range is known once that round ended
    // (SharedLedgerOptions::onRange).
    void Start();
    // Waits until the first round ended: a take waits for the check that the
    // server forgot nothing before it trusts the lease. Bounded by the
    // server's deadlines.
    void AwaitFirstRound();

    // Row `id` of the station's own ledger changed; sent with the next round.
    void Note(int64_t id);
    // A row changed whose id is not known: the next round looks at them all.
    void NoteAll();
    // The lease has run down to half of what the station last saw of it:
    // the next round tops it up.
    void WantTopUp();
    // Waits for a round that starts after this call (with everything noted
    // before it, and with `topUp` a top-up of the lease) and says how it
    // went: Done when connected and all was sent.
    LedgerStatus SendNow(bool topUp = false);

    // Once set, the station takes no MAC (the server forgot, or knows the
    // station by another ledger).
    std::optional<LedgerError> Forgotten() const;
    std::optional<TakeRange> DrawsFrom() const;
    bool Connected() const;
    // Why the server is out of reach, and why the lease could not grow.
    LedgerError LastError() const;
    std::optional<LedgerError> TopUpError() const;
    std::mutex& LeaseLock() { return m_leaseLock; }
    // Changes whenever MACs were added to the lease or it was given back:
    // then the station reads its free MACs anew.
    uint64_t LeaseGeneration() const { return m_leaseGeneration.load(); }

private:
    void Run();
    // Runs `note` under the lock and wakes the sender for a round.
    void Want(const std::function<void()>& note);
    LedgerStatus Round();
    // The server, connected and checked; nullptr while it cannot be reached
    // (tried again at most every reconnectEvery).
    PgLedger* Remote();
    // What follows a new connection: the check that the server forgot
    // nothing, the rows made meanwhile, the old lease given back once per
    // start, and a lease topped up.
    LedgerStatus OnConnected();
    // Names the station's own ledger in `options`, so that the server knows
    // it under the station's name before the station changes anything there.
    LedgerStatus IdentifyLedger(PgLedgerOptions& options);
    // The station's own ledger is not an older copy of itself.
    LedgerStatus CheckLedgerIsCurrent();
    LedgerStatus CheckServerRemembers();
    // Keeps the line's counter as the server's last confirmed write left it
    // (see CheckServerRemembers).
    LedgerStatus NoteConfirmed();
    // Puts the MACs the server leases to this station and no row of its
    // ledger uses back on the lease's list.
    LedgerStatus AdoptLease();
    // The server forgot: locks the shared range and sends what the station holds.
    void StopTheLine();
    // Sends the rows `ids`, or with `all` every row the server does not have
    // as it is now.
    LedgerStatus UploadPending(const std::set<int64_t>& ids, bool all);
    // Sends `rows`, but those sent already as they are.
    LedgerStatus Send(std::vector<Attempt> rows);
    // Notes what was sent as uploaded, once the server has it on disk.
    LedgerStatus ConfirmSent();
    LedgerStatus TopUp();
    int LeaseTarget();
    void Drop(const LedgerError& error);
    std::string Now() const;
    void SetState(const std::function<void()>& change);
    // Tells SharedLedgerOptions::onRange after the first round, and after
    // any round that changed the range. The sender's thread, no lock held.
    void TellRange();

    // The sender's own (the station's thread before Start, then the sender's).
    SharedLedgerOptions m_options;
    std::unique_ptr<LeaseBook> m_book;
    std::unique_ptr<PgLedger> m_remote;
    std::chrono::steady_clock::time_point m_nextTry{};
    bool m_oldLeaseReturned = false;
    int64_t m_notedCounter = 0;  // the line's counter last kept in the station's ledger
    std::vector<Attempt> m_sent;  // sent on this connection, not yet known to be on the server's disk
    bool m_rangeTold = false;
    std::optional<TakeRange> m_toldRange;  // what onRange was last told
    std::mutex m_leaseLock;

    // Shared with the station's thread, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;       // work noted, or stop
    std::condition_variable m_roundDone;  // a round ended
    std::set<int64_t> m_dirty;
    bool m_fullScan = true;  // none sent yet on this connection, or a row changed without its id
    bool m_wanted = false;
    bool m_now = false;  // a caller waits for the next round
    bool m_topUpWanted = false;
    bool m_stop = false;
    uint64_t m_roundsBegun = 0, m_roundsDone = 0;
    LedgerStatus m_lastRound = Done{};
    bool m_connected = false;
    LedgerError m_lastError;
    std::optional<LedgerError> m_topUpError;  // the range locked, say
    std::optional<LedgerError> m_forgotten;
    std::optional<TakeRange> m_drawsFrom;  // the shared range, once the server was reached
    std::atomic<uint64_t> m_leaseGeneration{1};
    std::thread m_thread;
};

}  // namespace korvo::ledger
