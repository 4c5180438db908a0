// The exit codes of korvo-cli, one home for all commands.
#pragma once

namespace korvo::cli {

enum ExitCode : int {
    kExitOk = 0,            // every device ok
    kExitSomeFailed = 1,    // some devices failed: the report says which
    kExitUsage = 2,         // wrong usage or bad input: nothing was sent
    kExitLedger = 3,        // the ledger cannot be used
    kExitRangeOut = 4,      // the MAC range ran out
    kExitInterrupted = 130, // Ctrl+C
};

}  // namespace korvo::cli
