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

// Locks (or unlocks) the shared range that [LEDGER] of `settingsPath` names:
// a locked range hands out nothing, to any station, until it is unlocked.
// kNotFound when the settings name no shared range; otherwise the server's
// answer (kUnreachable, kLoginRefused, kNotFound for a range it does not
// know, ...). Blocks for at most the connection's time-outs.
[[nodiscard]] ledger::LedgerStatus LockSharedRange(const std::string& settingsPath, bool locked);

}  // namespace korvo::station
