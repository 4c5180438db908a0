// A station's ledger when it draws from a range shared by the line: its own
// SQLite ledger beside Account.ini, and a lease of MACs from the PostgreSQL
// database that the stations share, so that it rides through an outage of
// the server.
//
// Taking a MAC takes the lowest MAC of the lease that no row of the station
// uses, in the station's own ledger (flushed to disk before it returns). No
// other station is ever handed a leased MAC, so nothing is asked of the
// server at that moment. Whenever the server can be reached (tried again at
// most every reconnectEvery), the station's rows go to it in order, each once
// however often an upload is cut off and repeated, and the lease is topped up
// to its size. With the lease used up and the server out of reach, a take
// fails with kUnreachable and says why.
//
// A lease never expires by itself. At start the station returns the unused
// part of the lease it held before and leases anew; `korvo-ledger lease
// release STATION` returns it by hand.
//
// At every (re)connection the station checks that the server still holds its
// lease and every row it sent. A server restored from an older backup, or a
// standby promoted without them, has forgotten some: then the station takes
// no MAC any more (kServerForgot, in one line), since going on could hand a
// MAC out twice. A lease released by hand is not taken for that.
//
// Reads (List, Summarize, Check, Resolve, ...) go to the server, which holds
// every station's rows, and to the station's own ledger while the server is
// out of reach. One thread at a time, as every LedgerStore.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::ledger {

struct SharedLedgerOptions {
    std::string path;       // the station's own ledger (LedgerPathBeside Account.ini)
    LedgerOptions local;    // its options; the station's name is taken from here
    PgLedgerOptions remote; // the shared database; its range names the shared range
    // MACs held ahead; 0: "auto", the station's rate of the last hour times
    // rideThrough (at least kDefaultLeaseSize).
    int leaseSize = 8;
    std::chrono::minutes rideThrough{10};
    // How often a station without a connection tries again.
    std::chrono::milliseconds reconnectEvery{5000};
};

inline constexpr int kDefaultLeaseSize = 8;

// Opens the station's own ledger (which must work) and tries the server
// (which need not: the station then works from its lease).
LedgerResult<std::unique_ptr<LedgerStore>> OpenSharedLedger(SharedLedgerOptions options);

}  // namespace korvo::ledger
