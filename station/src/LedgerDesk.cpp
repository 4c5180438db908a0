/*
 * Wraps one ledger store and passes attempt listing, resolving, undoing and checks straight to it.
 * Range and lease calls go instead to a database ledger, which exists only for a desk made by
 * OpenDatabase. There the raw PgLedger pointer and m_store refer to the same object, so m_database
 * stays valid as long as the desk does. A desk made by OpenFile holds null there, and every range
 * and lease call then stops in Database with kRefused.
 */
#include <korvo/station/LedgerDesk.h>

#include <korvo/station/LedgerFactory.h>

namespace korvo::station {

LedgerDesk::LedgerDesk(std::unique_ptr<ledger::LedgerStore> store, ledger::PgLedger* database)
    : m_store(std::move(store)), m_database(database) {}

LedgerDesk::~LedgerDesk() = default;

LedgerResult<std::unique_ptr<LedgerDesk>> LedgerDesk::OpenDatabase(const std::string& connection) {
    auto opened = OpenDatabaseLedger(connection);
    if (!opened) return opened.Error();
    // Read before the move below hands ownership to the desk; the object itself does not move, so
    // this pointer stays valid while m_store owns it.
    ledger::PgLedger* database = opened.Value().get();
    return std::unique_ptr<LedgerDesk>(new LedgerDesk(std::move(opened.Value()), database));
}

LedgerResult<std::unique_ptr<LedgerDesk>> LedgerDesk::OpenFile(const std::string& path) {
    auto opened = OpenLedgerFile(path);
    if (!opened) return opened.Error();
    // A ledger file has no database: range and lease calls on this desk return kRefused.
    return std::unique_ptr<LedgerDesk>(new LedgerDesk(std::move(opened.Value()), nullptr));
}

LedgerResult<std::vector<Attempt>> LedgerDesk::List(const AttemptFilter& filter) { return m_store->List(filter); }

LedgerResult<Attempt> LedgerDesk::Resolve(const MacAddress& mac, Resolution resolution) {
    return m_store->Resolve(mac, resolution);
}

LedgerResult<Attempt> LedgerDesk::UndoResolve(const MacAddress& mac) { return m_store->UndoResolve(mac); }

LedgerResult<CheckReport> LedgerDesk::Check() { return m_store->Check(); }

// Gate for each range and lease method below, each of which returns this error unchanged instead
// of calling anything.
LedgerResult<ledger::PgLedger*> LedgerDesk::Database() {
    if (m_database == nullptr) {
        return LedgerError{LedgerErrorKind::kRefused,
                           "ranges and leases live in a shared ledger, not in a ledger file"};
    }
    return m_database;
}

LedgerStatus LedgerDesk::CreateRange(const SharedRange& range) {
    auto database = Database();
    if (!database) return database.Error();
    return database.Value()->CreateRange(range);
}

LedgerResult<std::vector<SharedRange>> LedgerDesk::ListRanges() {
    auto database = Database();
    if (!database) return database.Error();
    return database.Value()->ListRanges();
}

LedgerResult<RangeReport> LedgerDesk::ShowRange(const std::string& name) {
    auto database = Database();
    if (!database) return database.Error();
    return database.Value()->ShowRange(name);
}

LedgerStatus LedgerDesk::LockRange(const std::string& name, bool locked) {
    auto database = Database();
    if (!database) return database.Error();
    return database.Value()->LockRange(name, locked);
}

// Passes the station's name through and returns the count the database reports.
LedgerResult<int64_t> LedgerDesk::ReleaseLease(const std::string& station) {
    auto database = Database();
    if (!database) return database.Error();
    return database.Value()->ReleaseLease(station);
}

}  // namespace korvo::station
