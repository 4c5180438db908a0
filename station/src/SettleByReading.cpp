/*
 * Settles in-doubt MAC rows by reading the devices they name. Rows from InDoubtRows are walked in
 * the reverse of their listed order, and each MAC row becomes one finding. Only this station's
 * rows that name an address and port, and for which credentialsFor gives credentials, are also
 * queued for a read. All queued devices are read in one ReadDevices call, and each reading is
 * matched back to its finding. A reading that holds a MAC decides the row, which is recorded only
 * when record is set.
 */
#include <korvo/core/Ipv4.h>
#include <korvo/station/Station.h>

namespace korvo::station {

namespace {

// An empty address or port 0 gives nothing to connect to; such a row stays a finding with no
// reading.
bool NamesADevice(const Attempt& row) { return !row.device.address.empty() && row.device.port > 0; }

}  // namespace

LedgerResult<std::vector<InDoubtFinding>> Station::SettleByReading(const CredentialsFor& credentialsFor,
                                                                   bool record) {
    auto rows = InDoubtRows();
    if (!rows) return rows.Error();
    const std::string name = StationName();
    std::vector<InDoubtFinding> findings;
    std::vector<DeviceToRead> devices;
    // devices[i] belongs to findings[readFor[i]]; the loop after ReadDevices pairs readings[i] the
    // same way.
    std::vector<std::size_t> readFor;  // index into findings of each device read
    for (auto it = rows.Value().rbegin(); it != rows.Value().rend(); ++it) {
        // SN rows, and MAC rows without a MAC, are left out of the findings altogether.
        if (it->item != Item::kMac || !it->mac) continue;
        InDoubtFinding finding;
        finding.row = *it;
        // Another station's batch may still be running: its rows are its own to settle.
        finding.own = it->station == name;
        const std::optional<ReadCredentials> credentials =
            finding.own && NamesADevice(*it) ? credentialsFor(*it) : std::nullopt;
        if (credentials) {
            DeviceToRead device;
            device.type = DeviceTypeFromText(it->device.deviceType);
            device.address = ParseIpv4(it->device.address);
            device.port = std::to_string(it->device.port);
            device.user = credentials->user;
            device.password = credentials->password;
            device.waits = credentials->waits;
            devices.push_back(std::move(device));
            readFor.push_back(findings.size());
        }
        findings.push_back(std::move(finding));
    }
    const std::vector<DeviceReading> readings = ReadDevices(m_engine, devices);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        InDoubtFinding& finding = findings[readFor[i]];
        finding.reading = readings[i];
        finding.read = readings[i].read;
        if (!finding.read || !finding.reading.mac) continue;
        // The device still holding the row's MAC gives kWritten, any other MAC kFree. Example: the
        // row holds ...:01 and the device reads ...:01, so written; the device reads ...:07, so
        // free. An unread device, or a reading without a MAC, leaves decision empty.
        finding.decision = *finding.reading.mac == *finding.row.mac ? Resolution::kWritten : Resolution::kFree;
        if (!record) continue;
        // A failing Resolve does not stop the loop: its message is kept on that finding only.
        auto done = Resolve(*finding.row.mac, *finding.decision);
        if (!done) finding.notRecorded = done.Error().message;
    }
    return findings;
}

}  // namespace korvo::station
