// korvo-cli: provision devices from the command line on the station core,
// with the same Account.ini, ledger, range and rules as the window. `args`
// are the program's arguments without its name. Blocks until done and
// returns the exit code (ExitCode.h). Ctrl+C reaches a running batch through
// InterruptWatch, which the program makes first.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvo::cli {

struct CliConsole {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // out is a terminal
};

int RunCli(const std::vector<std::string>& args, const CliConsole& console);

}  // namespace korvo::cli
