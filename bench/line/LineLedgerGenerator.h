// A ledger of a busy line, for measuring the page over it: `rows` rows over
// the 30 days up to now, from 8 stations, as presses leave them (a MAC row
// and an SN row per device, 3% refused with one of a few causes, a skipped
// MAC now and then, a few MACs in doubt), the newest rows in this hour.
#pragma once

#include <cstdint>
#include <string>

namespace korvo::bench {

// Makes the ledger at `path` (which must not exist) through the ledger
// library, then fills it in one transaction. Returns empty, or why not.
std::string GenerateLineLedger(const std::string& path, int64_t rows);

}  // namespace korvo::bench
