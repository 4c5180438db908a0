/*
 * Builds the rows and refusals that the ledger backends share, so that each backend stores the
 * same texts and applies the same rules about outcomes. Row builders fill an Attempt for the
 * backend to append. The Refuse functions return nullopt when a change is allowed and a one-line
 * LedgerError when it is not. ApplyResolution and ApplyUndo edit a row the backend has already
 * read and will write back. The summary helpers keep one StationFigures per station name.
 */
#include "LedgerRows.h"

#include <algorithm>

namespace korvo::ledger::rows {

// An absent MAC is stored as an empty string, not as SQL NULL.
std::string MacColumn(const std::optional<MacAddress>& mac) { return mac ? MacToUpperHex(*mac) : std::string(); }

// The MAC here is the one the press actually used, which may be absent.
Attempt SnRow(const DeviceRef& device, std::string_view sn, const std::optional<MacAddress>& pressMac,
              Outcome outcome, std::string_view message) {
    Attempt row;
    row.item = Item::kSn;
    row.device = device;
    row.mac = pressMac;
    row.sn = std::string(sn);
    row.outcome = outcome;
    row.message = std::string(message);
    return row;
}

// The row's MAC is left unset, and the serial number is kept only for an SN item; for any other
// item the SN column stays empty.
Attempt FailedPressRow(const DeviceRef& device, Item item, std::string_view sn, std::string_view message) {
    Attempt row;
    row.item = item;
    row.device = device;
    row.sn = item == Item::kSn ? std::string(sn) : std::string();
    row.outcome = Outcome::kFailed;
    row.message = std::string(message);
    return row;
}

std::string SkippedMessage(const SkippedMac& skipped) {
    return "MAC " + MacToUpperHex(skipped.mac) + " skipped: " + std::string(OutcomeText(skipped.because)) +
           " since " + skipped.since + " at " + skipped.station;
}

// Only the three final-or-uncertain outcomes may be stored through SetOutcome, so a caller can
// never set a row back to taken.
std::optional<LedgerError> RefuseOutcome(const OutcomeUpdate& update) {
    if (update.outcome == Outcome::kWritten || update.outcome == Outcome::kFailed ||
        update.outcome == Outcome::kInDoubt) {
        return std::nullopt;
    }
    return LedgerError{LedgerErrorKind::kRefused, "an outcome can only become written, failed or in doubt, not " +
                                                      std::string(OutcomeText(update.outcome))};
}

// Compares the stored text, not an enum: a row still taken or in doubt may change, and every other
// stored value (including one this code does not know) is refused.
std::optional<LedgerError> RefuseChange(int64_t id, std::string_view current) {
    if (current == OutcomeText(Outcome::kTaken) || current == OutcomeText(Outcome::kInDoubt)) return std::nullopt;
    return LedgerError{LedgerErrorKind::kRefused,
                       "ledger row " + std::to_string(id) + " is already " + std::string(current)};
}

LedgerError NoRow(int64_t id) { return LedgerError{LedgerErrorKind::kNotFound, "no ledger row " + std::to_string(id)}; }

LedgerError NotInUse(const MacAddress& mac) {
    return LedgerError{LedgerErrorKind::kNotFound, "MAC " + MacToUpperHex(mac) + " is not in use in the ledger"};
}

// Only an in-doubt row can be resolved; a taken row gets the extra phrase so the operator knows a
// press still holds it.
std::optional<LedgerError> RefuseResolve(const Attempt& row) {
    if (row.outcome == Outcome::kInDoubt) return std::nullopt;
    return LedgerError{LedgerErrorKind::kRefused,
                       "MAC " + rows::MacColumn(row.mac) + " is " + std::string(OutcomeText(row.outcome)) +
                           (row.outcome == Outcome::kTaken ? " by a press still running" : "") + ", not in doubt"};
}

void ApplyResolution(Attempt& row, Resolution resolution, const std::string& now, const std::string& station) {
    // Any resolution other than kWritten, which means kFree, marks the MAC failed so that it no
    // longer counts as in use.
    row.outcome = resolution == Resolution::kWritten ? Outcome::kWritten : Outcome::kFailed;
    row.resolution = resolution;
    row.resolvedTime = now;
    row.resolvedStation = station;
    row.updated = now;
}

LedgerError NoDecision(const MacAddress& mac) {
    return LedgerError{LedgerErrorKind::kNotFound, "no decision about MAC " + MacToUpperHex(mac) + " is stored"};
}

LedgerError TakenAgain(const MacAddress& mac, int64_t id, const std::string& time, const std::string& station) {
    return LedgerError{LedgerErrorKind::kRefused, "MAC " + MacToUpperHex(mac) + " was taken again since (row " +
                                                      std::to_string(id) + ", " + time + " at " + station +
                                                      "); the decision stands"};
}

void ApplyUndo(Attempt& row, const std::string& now, const std::string& station) {
    // The history is built before the fields are cleared below, since it reads them; "; "
    // separates it from an earlier message, and a missing resolution is printed as kFree's text.
    row.message += (row.message.empty() ? "" : "; ") + std::string("resolved ") +
                   std::string(ResolutionText(row.resolution.value_or(Resolution::kFree))) + " " + row.resolvedTime +
                   " at " + row.resolvedStation + ", taken back " + now + " at " + station;
    row.outcome = Outcome::kInDoubt;
    row.resolution.reset();
    row.resolvedTime.clear();
    row.resolvedStation.clear();
    row.updated = now;
}

void SetInDoubt(LineSummary& summary, const std::string& station, int64_t count) {
    auto found = std::find_if(summary.stations.begin(), summary.stations.end(),
                              [&](const StationFigures& f) { return f.station == station; });
    // A station not yet listed is added at the end with default figures, so a station that has
    // only in-doubt rows still appears.
    if (found == summary.stations.end()) found = summary.stations.insert(found, StationFigures{station});
    found->inDoubt = count;
}

void SortStations(LineSummary& summary) {
    std::sort(summary.stations.begin(), summary.stations.end(),
              [](const StationFigures& a, const StationFigures& b) { return a.station < b.station; });
}

}  // namespace korvo::ledger::rows
