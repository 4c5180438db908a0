// The PostgreSQL ledger's schema: created on first use and migrated in one
// transaction. Internal to the ledger library.
#pragma once

#include <korvo/ledger/LedgerResult.h>

#include "PgConnection.h"

namespace korvo::ledger::pg {

// Brings the database to kPgLedgerSchemaVersion, or refuses one of a newer
// schema or of another program, changing nothing.
LedgerStatus SetUpSchema(Connection& connection);
// Only checks, for a reader: the database holds a ledger of this schema.
LedgerStatus CheckSchema(Connection& connection);

}  // namespace korvo::ledger::pg
