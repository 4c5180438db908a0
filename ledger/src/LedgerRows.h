// The rules about rows that every backend of LedgerStore shares: the columns
// a row is read from, the texts stored for a MAC, and which changes of a
// row's outcome are allowed, with the one-line refusals the operator reads.
// Internal to the ledger library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger::rows {

// The columns of a row in the order ReadRow reads them.
inline constexpr char kColumns[] =
    "id, time, updated, station, item, device_type, address, port, device_name, device_model, device_mac, mac, sn, "
    "outcome, message, resolution, resolved_time, resolved_station, device_key, verified";

// A MAC row that holds its MAC as used, as the station's own ledger spells it
// in its unique index attempts_mac_in_use (so that a query can name that
// index). Comparisons rather than IN: SQLite builds a temporary table for a
// list of three constants each time it evaluates one.
inline constexpr char kSqliteMacInUse[] =
    "item = 'mac' AND (outcome = 'taken' OR outcome = 'written' OR outcome = 'in doubt')";

// A MAC as the rows store it ("" for none).
std::string MacColumn(const std::optional<MacAddress>& mac);

// One row of kColumns, read through `row.Text(column)` and `row.Int(column)`.
template <class Row>
Attempt ReadRow(const Row& row) {
    Attempt attempt;
    attempt.id = row.Int(0);
    attempt.time = row.Text(1);
    attempt.updated = row.Text(2);
    attempt.station = row.Text(3);
    attempt.item = ItemFromText(row.Text(4)).value_or(Item::kMac);
    attempt.device.deviceType = row.Text(5);
    attempt.device.address = row.Text(6);
    attempt.device.port = static_cast<int>(row.Int(7));
    attempt.device.name = row.Text(8);
    attempt.device.model = row.Text(9);
    attempt.device.reportedMac = ParseMacText(row.Text(10));
    attempt.mac = ParseMacText(row.Text(11));
    attempt.sn = row.Text(12);
    attempt.outcome = OutcomeFromText(row.Text(13)).value_or(Outcome::kTaken);
    attempt.message = row.Text(14);
    const std::string resolution = row.Text(15);
    if (resolution == "written") attempt.resolution = Resolution::kWritten;
    if (resolution == "free") attempt.resolution = Resolution::kFree;
    attempt.resolvedTime = row.Text(16);
    attempt.resolvedStation = row.Text(17);
    attempt.device.key = row.Text(18);
    attempt.verified = row.Int(19) != 0;
    return attempt;
}

// The rows RecordSn and RecordFailedPress append.
Attempt SnRow(const DeviceRef& device, std::string_view sn, const std::optional<MacAddress>& pressMac,
              Outcome outcome, std::string_view message);
Attempt FailedPressRow(const DeviceRef& device, Item item, std::string_view sn, std::string_view message);

// The message of the skipped row that records a MAC passed over.
std::string SkippedMessage(const SkippedMac& skipped);

// Refuses an outcome SetOutcome never stores.
std::optional<LedgerError> RefuseOutcome(const OutcomeUpdate& update);
// Refuses a change of row `id`, whose stored outcome is `current`, when it is
// settled already.
std::optional<LedgerError> RefuseChange(int64_t id, std::string_view current);
LedgerError NoRow(int64_t id);

// Resolve: no row uses the MAC; a row that uses it but is not in doubt.
LedgerError NotInUse(const MacAddress& mac);
std::optional<LedgerError> RefuseResolve(const Attempt& row);
// The row as the decision leaves it.
void ApplyResolution(Attempt& row, Resolution resolution, const std::string& now, const std::string& station);

// UndoResolve: no decision stored; the MAC taken again since by row `id`.
LedgerError NoDecision(const MacAddress& mac);
LedgerError TakenAgain(const MacAddress& mac, int64_t id, const std::string& time, const std::string& station);
// The row in doubt again, its message keeping the decision taken back.
void ApplyUndo(Attempt& row, const std::string& now, const std::string& station);

// Summaries: the in-doubt count of `station`, adding the station when it has
// no other figures; the stations by name.
void SetInDoubt(LineSummary& summary, const std::string& station, int64_t count);
void SortStations(LineSummary& summary);

}  // namespace korvo::ledger::rows
