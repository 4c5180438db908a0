// Puts an export where it cannot hurt: never onto the ledger (or the files
// SQLite keeps beside it), never over an existing file unless asked, and
// never half-written: the export is written beside its target and moved
// into place in one step once whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ledger {

struct ExportError {
    enum class Kind {
        kIsTheLedger,  // the target is the ledger itself (by identity: a link or another name counts)
        kExists,       // the target exists and replacing it was not asked for
        kCannotWrite,  // the folder or the disk refused
    };
    Kind kind = Kind::kCannotWrite;
    std::string message;  // one line, for the operator
};

struct ExportTarget {
    std::string path;
    std::string ledgerPath;  // the ledger the rows come from
    bool replace = false;    // an existing file (not the ledger) may be replaced
};

// Calls `write` with the path of a new, empty file beside target.path;
// `write` returns empty or why it failed. Then moves the file to the target.
// Blocks on the file system; changes nothing at the target on failure.
[[nodiscard]] std::optional<ExportError> PlaceExport(const ExportTarget& target,
                                                     const std::function<std::string(const std::string&)>& write);

}  // namespace korvo::ledger
