// korvo-ledger: the allocation ledger from the command line. `args` are the
// program's arguments without its name. Output goes to `out`, errors to
// `err`, one line each. Returns the exit code:
//   0  done (check: the ledger is sound)
//   1  the ledger could not be used, refused the request, or check found a fault
//   2  wrong usage
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvo::ledger {

int RunLedgerCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvo::ledger
