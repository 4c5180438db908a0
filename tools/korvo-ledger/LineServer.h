// korvo-ledger serve: the line's page and its JSON API over HTTP
// (cpp-httplib). Reads the ledger only (LineApi). Listens on loopback unless
// told otherwise; any other address needs a token, which every request then
// carries (Authorization: Bearer TOKEN, or ?token=TOKEN for a browser's
// first page) or gets 401.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <korvo/core/MacAddress.h>

namespace korvo::ledger {

struct ServeOptions {
    std::string ledgerPath;
    std::string connection;  // a shared ledger instead of the file (see LineApiOptions)
    std::string listen = "127.0.0.1:8470";  // ADDRESS:PORT; port 0 picks a free one
    std::string tokenFile;                  // empty: no token (loopback only)
    std::optional<MacAddress> rangeFrom, rangeEnd;
};

// Serves until SIGINT or SIGTERM. Prints "serving http://ADDRESS:PORT/" on
// `out` once it listens. Returns the exit code: 0 after a signal, 1 when it
// cannot listen, 2 for options it refuses (a non-loopback address without a
// token, an unreadable or empty token file, a bad address).
int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvo::ledger
