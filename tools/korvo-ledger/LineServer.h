// korvo-ledger serve: the line's page and its JSON API over HTTP, on one
// event loop (libmicrohttpd in its epoll mode), so that idle or slow
// clients cost a socket each and never hold up another request. Reads the
// ledger only (LineApi), on threads of their own (ApiWorker): one for the
// page's quick calls, one for exports and searches, which may read the whole
// ledger.
//
// Listens on loopback unless told otherwise; any other address needs a token
// (PageAccess). Each client address may hold kMaxPerClient connections at
// once; a connection that sends nothing for the idle time-out, while its
// request's header comes in or between its requests, is closed.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <korvo/core/MacAddress.h>

namespace korvo::ledger {

// The most connections held at once (lowered to what the process's open
// file limit allows, which serve raises as far as it may).
inline constexpr unsigned kMaxConnections = 4000;
inline constexpr unsigned kMaxPerClient = 64;
inline constexpr unsigned kIdleTimeoutS = 15;  // the default

struct ServeOptions {
    std::string ledgerPath;
    std::string connection;  // a shared ledger instead of the file (see LineApiOptions)
    std::string listen = "127.0.0.1:8470";  // ADDRESS:PORT; port 0 picks a free one
    std::string tokenFile;                  // empty: no token (loopback only)
    std::optional<MacAddress> rangeFrom, rangeEnd;
    // rangeFrom is the range's next MAC (Account.ini's begin), not its first:
    // the MACs below it that the ledger used belong to the range too.
    bool rangeFromIsNext = false;
    std::string timeZone;  // the line's, for "today"; empty: the server's
    unsigned idleTimeoutS = kIdleTimeoutS;
};

// Serves until SIGINT or SIGTERM. Prints "serving http://ADDRESS:PORT/" on
// `out` once it listens. Returns the exit code: 0 after a signal, 1 when it
// cannot listen, 2 for options it refuses (a non-loopback address without a
// token, an unreadable or empty token file, a bad address, an unknown time
// zone).
int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvo::ledger
