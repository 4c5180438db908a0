#include <iostream>

#include "LedgerCli.h"

int main(int argc, char** argv) {
    return korvo::ledger::RunLedgerCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
