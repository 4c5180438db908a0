// The one place that chooses where a station's ledger lives: the SQLite file
// beside Account.ini, or the PostgreSQL database that [LEDGER] names (see
// korvo/ledger/LedgerSettings.h), shared with the other stations of the line:
// with a named range through a lease and the station's own file
// (SharedLedger.h), without one directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/ledger/PgLedger.h>

namespace korvo::station {

// Opens the ledger of the station whose settings file is `settingsPath`.
// [LEDGER] is read at each opening, so a changed one counts from the next.
// A shared range's ledger opens without waiting for its server and tells
// `onRange` the range once it heard from it (SharedLedgerOptions::onRange).
using RangeNews = std::function<void(const std::optional<ledger::TakeRange>&)>;
ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath, RangeNews onRange = {});

// Locks (or unlocks) the shared range that [LEDGER] of `settingsPath` names:
// a locked range hands out nothing, to any station, until it is unlocked.
// kNotFound when the settings name no shared range; otherwise the server's
// answer (kUnreachable, kLoginRefused, kNotFound for a range it does not
// know, ...). Blocks for at most the connection's time-outs.
[[nodiscard]] ledger::LedgerStatus LockSharedRange(const std::string& settingsPath, bool locked);

// The ledger a command over the ledger (korvo-ledger) works on, as the
// station chooses it for the window: a database when `connection` is given,
// or else when [LEDGER] of `settingsPath` names one and no ledger file was
// named (`fileNamed`); otherwise the file.
std::string ChooseConnection(const std::string& settingsPath, const std::string& connection, bool fileNamed);

// Opens what ChooseConnection chose: the database at `connection` when it is
// not empty (for what only it holds, ranges and leases, too), else the SQLite
// file at `path`, which must exist.
[[nodiscard]] ledger::LedgerResult<std::unique_ptr<ledger::PgLedger>> OpenDatabaseLedger(const std::string& connection);
[[nodiscard]] ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> OpenLedgerFile(const std::string& path);

}  // namespace korvo::station
