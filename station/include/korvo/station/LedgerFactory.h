// The one place that chooses where a station's ledger lives: the SQLite file
// beside Account.ini, or the PostgreSQL database that [LEDGER] names (see
// korvo/ledger/LedgerSettings.h), shared with the other stations of the line:
// with a named range through a lease and the station's own file
// (SharedLedger.h), without one directly.
#pragma once

#include <string>

#include <korvo/ledger/LedgerMacSource.h>

namespace korvo::station {

// Opens the ledger of the station whose settings file is `settingsPath`.
// [LEDGER] is read at each opening, so a changed one counts from the next.
ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath);

}  // namespace korvo::station
