// PostgreSQL ledgers for tests: the options of a station on a test database,
// with the stepping clock of the SQLite tests, so that both backends give the
// same rows the same times.
#pragma once

#include <string>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/pgtesting/PgServer.h>
#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger::pgtesting {

inline PgLedgerOptions PgTestOptions(const std::string& connection, std::string station = "station-a",
                                     std::string range = {}) {
    PgLedgerOptions options;
    options.connection = connection;
    options.station = std::move(station);
    options.range = std::move(range);
    options.clock = testing::SteppingClock();
    return options;
}

}  // namespace korvo::ledger::pgtesting
