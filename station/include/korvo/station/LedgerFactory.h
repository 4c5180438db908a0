// The one place that chooses where a station's ledger lives: the SQLite file
// beside Account.ini, or, when Account.ini has a section
//   [LEDGER]
//   CONNECTION=host=db1,db2 dbname=korvo user=station target_session_attrs=read-write
//   RANGE=line-1
// a PostgreSQL database that several stations share, taking MACs from the
// named range. CONNECTION is libpq's connection string (so the password file
// and the PG* environment variables work as for any PostgreSQL client);
// without it the SQLite ledger is used exactly as before.
#pragma once

#include <string>

#include <korvo/ledger/LedgerMacSource.h>

namespace korvo::station {

inline constexpr char kSectionLedger[] = "LEDGER";

// What [LEDGER] says; all empty without the section.
struct LedgerSettings {
    std::string connection;  // CONNECTION: libpq's connection string; empty: the SQLite file
    std::string range;       // RANGE: the shared range's name
    std::string station;     // STATION: the name the rows carry; empty: the host name
};

// Reads [LEDGER] of the settings file at `settingsPath`. Never fails: a
// missing file or section gives empty settings.
LedgerSettings ReadLedgerSettings(const std::string& settingsPath);

// Opens the ledger of the station whose settings file is `settingsPath`,
// read at each opening, so that a changed [LEDGER] counts from the next one.
ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath);

}  // namespace korvo::station
