// korvo-ledger: the allocation ledger from the command line. `args` are the
// program's arguments without its name. Output goes to console.out, errors
// and questions to console.err, one line each; answers are read from
// console.in, and only asked for when console.terminal says a person is
// there. Blocks until done. Returns the exit code:
//   0  done (check: the ledger is sound)
//   1  the ledger could not be used, refused the request, or check found a fault
//   2  wrong usage
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::ledger {

struct CliConsole {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // in is a terminal: questions can be asked
};

int RunLedgerCli(const std::vector<std::string>& args, const CliConsole& console);

}  // namespace korvo::ledger
