// korvo-ledger range: the named MAC ranges of a shared (PostgreSQL) ledger.
// Create, list, show where every MAC of a range is, lock and unlock.
#pragma once

#include <ostream>
#include <string>

#include <korvo/station/LedgerDesk.h>

namespace korvo::ledger {

struct RangeRequest {
    std::string action;  // "create", "list", "show", "lock" or "unlock"
    std::string name;
    MacAddress begin;
    MacAddress end;  // exclusive, as Account.ini's end MAC
};

// Carries out `request` on the shared database of `ledger`, printing the
// result to `out` (JSON when `json`). An error is for the caller to print.
station::LedgerStatus RunRange(station::LedgerDesk& ledger, const RangeRequest& request, bool json, std::ostream& out);

}  // namespace korvo::ledger
