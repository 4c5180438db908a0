// The one place that chooses where a station's ledger lives. Today it is
// the SQLite file beside Account.ini; other backends are chosen here.
#pragma once

#include <string>

#include <korvo/ledger/LedgerMacSource.h>

namespace korvo::station {

// Opens the ledger of the station whose settings file is `settingsPath`.
ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath);

}  // namespace korvo::station
