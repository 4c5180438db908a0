#include <unistd.h>

#include <iostream>

#include "LedgerCli.h"

// Hands the CLI its arguments without the program name, and whether standard input is a terminal
// it can ask on.
int main(int argc, char** argv) {
    const korvo::ledger::CliConsole console{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1};
    return korvo::ledger::RunLedgerCli(std::vector<std::string>(argv + 1, argv + argc), console);
}
