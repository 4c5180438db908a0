// Where a station's ledger lives, as Account.ini tells it: a section
//   [LEDGER]
//   CONNECTION=host=db1,db2 dbname=korvo user=station target_session_attrs=read-write
//   RANGE=line-1
//   LEASE=8
// names a PostgreSQL database that several stations share (CONNECTION is
// libpq's connection string, so the password file and the PG* environment
// variables work as for any PostgreSQL client) and the range the station
// takes its MACs from. Without CONNECTION the ledger is the SQLite file
// beside Account.ini. With a range, the station leases LEASE MACs ahead (a
// number, or "auto": its rate of the last hour for ten minutes) to ride
// through an outage of the server (SharedLedger.h). Read by the station's ledger factory and korvo-ledger.
#pragma once

#include <string>

namespace korvo::ledger {

inline constexpr char kSectionLedger[] = "LEDGER";

// What [LEDGER] says; all empty without the section.
struct LedgerSettings {
    std::string connection;  // CONNECTION: libpq's connection string; empty: the SQLite file
    std::string range;       // RANGE: the shared range's name
    std::string station;     // STATION: the name the rows carry; empty: the host name
    int leaseSize = 8;       // LEASE: MACs held ahead; 0 for "auto"
};

// Reads [LEDGER] of the settings file at `settingsPath`. Never fails: a
// missing file or section gives empty settings.
LedgerSettings ReadLedgerSettings(const std::string& settingsPath);

}  // namespace korvo::ledger
