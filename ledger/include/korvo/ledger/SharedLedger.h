// A station's ledger when it draws from a range shared by the line: its own
// SQLite ledger beside Account.ini, and a lease of MACs from the PostgreSQL
// database that the stations share, so that it rides through an outage of
// the server.
//
// Taking a MAC takes the lowest MAC of the lease that no row of the station
// uses, in the station's own ledger (flushed to disk before it returns). No
// other station is ever handed a leased MAC, so nothing is asked of the
// server at that moment. A thread of the store's own sends the station's
// rows to the server after each write, without holding the write up: in
// order, many in one transaction, each once however often an upload is cut
// off and repeated; it tops the lease up to its size, and tries again at
// most every reconnectEvery while the server cannot be reached. A take waits
// for the server only when the lease is used up. With the lease used up and
// the server out of reach, a take fails with kUnreachable and says why.
//
// A lease never expires by itself. Several programs of one station (the
// window and a command line) share its lease through the station's own
// ledger: a take takes only a MAC still on the lease's list, in the take's
// own transaction. At start, when no other program of the station holds the
// lease, the station gives back the MACs of its lease that no row uses and
// leases anew. `korvo-ledger lease release STATION` is for a station whose
// ledger is gone (PgLedger::ReleaseLease).
//
// The station's own ledger has an identity, registered with the station's
// name on the server at the first connection (PgLedger::Register). Another
// ledger under a known name, a ledger released as gone, and a copy of the
// ledger older than the rows it sent are refused (kOtherLedger, in one line):
// the station takes no MAC and sends nothing.
//
// At every (re)connection the station checks that the server still holds its
// lease and every row it sent. A server restored from an older backup, or a
// standby promoted without them, has forgotten some: then the station takes
// no MAC any more (kServerForgot, in one line), since going on could hand a
// MAC out twice; it locks the shared range for every station and sends every
// row it holds once more.
//
// Reads see the whole line. List and DeviceKeyOf, which a press makes, do
// not wait for an upload: they read this station's rows from its own ledger
// (as far as the server may not have them as they are now) and every other
// row from the server. Summarize, Check, Resolve and UndoResolve wait until
// the station's rows are on the server, then go there. While the server is
// out of reach every read goes to the station's own ledger. Calls from one
// thread at a time, as for every LedgerStore; the store's own thread is
// synchronised inside.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::ledger {

struct SharedLedgerOptions {
    std::string path;       // the station's own ledger (LedgerPathBeside Account.ini)
    // Its options; the station's name is taken from here. Its clock (and
    // remote's) is read from the store's own thread too: it must allow that.
    LedgerOptions local;
    PgLedgerOptions remote; // the shared database; its range names the shared range
    // MACs held ahead; 0: "auto", the station's rate of the last hour times
    // rideThrough (at least kDefaultLeaseSize).
    int leaseSize = 8;
    std::chrono::minutes rideThrough{10};
    // How often a station without a connection tries again.
    std::chrono::milliseconds reconnectEvery{5000};
    // Called on the store's own thread once its first round with the server
    // ended (reached or not), and whenever the range it draws from
    // (DrawsFrom) changed since: the store opens without waiting for the
    // server, so a station learns the range here. Must return at once and
    // must not call the store.
    std::function<void(const std::optional<TakeRange>&)> onRange;
};

inline constexpr int kDefaultLeaseSize = 8;

// Opens the station's own ledger (which must work) and tries the server
// (which need not: the station then works from its lease).
LedgerResult<std::unique_ptr<LedgerStore>> OpenSharedLedger(SharedLedgerOptions options);

// Waits until every row `store` wrote so far is on the server (a reader
// elsewhere on the line sees it then), and says why not when the server
// cannot be reached; kRefused for a store not opened by OpenSharedLedger.
// Closing the store does the same without waiting for an answer.
LedgerStatus SendPending(LedgerStore& store);

}  // namespace korvo::ledger
