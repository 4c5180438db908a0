// The ledger as a command over it (korvo-ledger) works on it: a ledger file
// (the one beside Account.ini, or one named) or the line's shared database,
// opened as the station opens them (LedgerFactory.h), with what such a
// command does there: list the rows, check them, record an operator's
// decision on a MAC in doubt, and keep the shared database's ranges and
// leases.
//
// Blocking: every call waits for the file or the server, within their
// time-outs. Not thread-safe: one thread uses one desk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <korvo/ledger/PgLedger.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

class LedgerDesk {
public:
    // The shared database that `connection` names (libpq's connection string).
    [[nodiscard]] static LedgerResult<std::unique_ptr<LedgerDesk>> OpenDatabase(const std::string& connection);
    // The ledger file at `path`, which must exist (nothing is created).
    [[nodiscard]] static LedgerResult<std::unique_ptr<LedgerDesk>> OpenFile(const std::string& path);
    ~LedgerDesk();
    LedgerDesk(const LedgerDesk&) = delete;
    LedgerDesk& operator=(const LedgerDesk&) = delete;

    // The rows `filter` picks, newest first.
    [[nodiscard]] LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter);
    // An operator's decision on the MAC in doubt `mac`, and taking the last
    // one back while the MAC was not taken again; the row as it is now.
    [[nodiscard]] LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution);
    [[nodiscard]] LedgerResult<Attempt> UndoResolve(const MacAddress& mac);
    // The store's own integrity check, and no MAC written twice.
    [[nodiscard]] LedgerResult<CheckReport> Check();

    // The shared database's ranges and leases (see PgLedger); kRefused on a
    // ledger file, which holds none.
    [[nodiscard]] LedgerStatus CreateRange(const SharedRange& range);
    [[nodiscard]] LedgerResult<std::vector<SharedRange>> ListRanges();
    [[nodiscard]] LedgerResult<RangeReport> ShowRange(const std::string& name);
    [[nodiscard]] LedgerStatus LockRange(const std::string& name, bool locked);
    // Ends the lease of `station`, whose own ledger is gone; how many of its
    // MACs are in doubt now.
    [[nodiscard]] LedgerResult<int64_t> ReleaseLease(const std::string& station);

private:
    LedgerDesk(std::unique_ptr<ledger::LedgerStore> store, ledger::PgLedger* database);
    LedgerResult<ledger::PgLedger*> Database();

    std::unique_ptr<ledger::LedgerStore> m_store;
    ledger::PgLedger* m_database = nullptr;  // m_store, when it is the shared database
};

}  // namespace korvo::station
