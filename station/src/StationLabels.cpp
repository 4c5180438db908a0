// The station's labels: what front ends ask of them (Station.h).
#include <korvo/station/Station.h>

#include <korvo/core/MacAddress.h>
#include <korvo/ledger/LedgerSettings.h>

#include "LabelDesk.h"

namespace korvo::station {

bool Station::LabelPrinterSet() const { return m_labels->PrinterSet(); }

std::string Station::LabelProblem() const { return m_labels->Problem(); }

LabelSettings Station::LabelSettingsNow() const { return m_labels->Settings(); }

// The template is loaded afresh for the current settings each time; a load error returns the
// unfilled result as it is.
label::FilledLabel Station::LabelZpl(const LabelFields& fields) const {
    const label::FilledLabel loaded = LoadTemplate(m_labels->Settings());
    if (!loaded.error.empty()) return loaded;
    return FillTemplate(loaded.zpl, fields, m_labels->Settings());
}

std::optional<LabelFields> Station::LabelOf(const std::string& key, std::string* error) {
    // A MAC is looked up as a MAC, anything else as an SN.
    AttemptFilter filter;
    if (auto mac = ParseMacText(key)) filter.mac = mac;
    else filter.sn = key;
    // Only a failure to reach the store returns its message; a failing List leaves rows empty,
    // which ends in the "holds no unit" error.
    std::vector<Attempt> rows;
    const LedgerStatus status = m_ledger.UseStore([&](ledger::LedgerStore& store) {
        if (auto listed = store.List(filter)) rows = std::move(listed.Value());
    });
    if (!status) {
        *error = status.Error().message;
        return std::nullopt;
    }
    // The unit's MAC: the newest MAC row its device took.
    std::optional<MacAddress> mac;
    const Attempt* macRow = nullptr;
    for (const auto& row : rows) {
        // Written outright, or in doubt and resolved as written; rows resolved free or with other
        // outcomes are not the unit's MAC.
        const bool taken = row.outcome == RowOutcome::kWritten ||
                           (row.outcome == RowOutcome::kInDoubt && row.resolution == Resolution::kWritten);
        // Newest by comparing time strings; macRow is set together with mac, so it is non-null
        // whenever mac is set here.
        if (row.item == Item::kMac && row.mac && taken && (!macRow || row.time > macRow->time)) {
            macRow = &row;
            mac = row.mac;
        }
    }
    // Only when looking up by SN and none of its rows is a taken MAC: the last written SN row that
    // carries a MAC supplies it.
    if (!mac && !filter.mac) {
        // Looked up by SN: the MAC written in the same press as that SN.
        for (const auto& row : rows) {
            if (row.item == Item::kSn && row.outcome == RowOutcome::kWritten && row.mac) mac = row.mac;
        }
        // Starts over with that MAC as text, so the label's fields come from the MAC's own rows.
        if (mac) return LabelOf(MacToUpperHex(*mac), error);
    }
    if (!mac) {
        *error = "the ledger holds no unit whose MAC or SN is " + key;
        return std::nullopt;
    }
    LabelFields fields;
    fields.mac = MacToUpperHex(*mac);
    // An empty model falls back to the device type.
    fields.model = macRow->device.model.empty() ? macRow->device.deviceType : macRow->device.model;
    // The first ten characters of the MAC row's time.
    fields.date = macRow->time.substr(0, 10);
    fields.station = macRow->station;
    // The range as the settings name it now, not as it was at the press.
    fields.range = ledger::ReadLedgerSettings(m_settingsPath).range;
    // Its SN: the newest SN written in a press with that MAC.
    AttemptFilter snFilter;
    snFilter.mac = mac;
    std::vector<Attempt> snRows;
    (void)m_ledger.UseStore([&](ledger::LedgerStore& store) {
        if (auto listed = store.List(snFilter)) snRows = std::move(listed.Value());
    });
    // Starting empty lets the first written SN row qualify; with >, not >=, a later row of equal
    // time would not replace it.
    std::string newest;
    for (const auto& row : snRows) {
        if (row.item == Item::kSn && row.outcome == RowOutcome::kWritten && row.mac == mac && row.time >= newest) {
            newest = row.time;
            fields.sn = row.sn;
        }
    }
    return fields;
}

bool Station::ReprintLabel(const std::string& key, std::string* error) {
    std::optional<LabelFields> fields = LabelOf(key, error);
    if (!fields) return false;
    // Marked as a copy, then queued on disk by Print; errors from LabelOf or Print come back in
    // error.
    fields->copy = true;
    return m_labels->Print(*fields, error);
}

std::vector<QueuedLabel> Station::LabelsOf(const std::string& key) {
    // With no printer set there is no queue, so nothing is found.
    if (auto* queue = m_labels->Queue()) return queue->Find(key);
    return {};
}

std::optional<LabelFields> Station::LabelMadeFor(JobId job) { return m_labels->MadeFor(job); }

void Station::RetryLabels() { m_labels->Retry(); }

bool Station::WaitForLabels(std::chrono::milliseconds wait) { return m_labels->WaitUntilNoneWaiting(wait); }

}  // namespace korvo::station
