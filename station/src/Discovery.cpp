/*
 * Runs a device probe with the request's waits, interface, credentials and progress callback, then
 * maps each device found onto the station's DiscoveredDevice, taking its type and name from the
 * probe's scopes.
 */
#include <korvo/station/Discovery.h>

#include <korvo/discovery/Prober.h>

namespace korvo::station {

namespace {

// The kind of device a hardware scope such as "IPC-46" names.
std::string TypeOf(const std::string& hardware) {
    // Without a '-', find gives npos and the whole text is the prefix; "IPC-46" gives "IPC", and
    // any prefix other than IPC, DVR or NVR gives an empty type.
    const std::string prefix = hardware.substr(0, hardware.find('-'));
    return prefix == "IPC" || prefix == "DVR" || prefix == "NVR" ? prefix : std::string();
}

}  // namespace

bool DiscoverDevices(const DiscoveryRequest& request, std::vector<DiscoveredDevice>* devices, std::string* error) {
    discovery::ProbeOptions options;
    options.waitMs = request.waitMs;
    options.quietMs = request.quietMs;
    options.interfaceName = request.interfaceName;
    options.user = request.user;
    options.password = request.password;
    options.progress = request.progress;
    std::vector<discovery::FoundDevice> found;
    // A failed probe leaves the caller's list as it was; only a success clears it.
    if (!discovery::Discover(options, &found, error)) return false;
    devices->clear();
    for (const discovery::FoundDevice& f : found) {
        DiscoveredDevice d;
        d.address = f.address;
        d.port = f.port;
        const std::string hardware = discovery::ScopeValue(f.scopes, "hardware");
        d.type = TypeOf(hardware);
        d.name = discovery::ScopeValue(f.scopes, "name");
        // The hardware scope stands in as the model when the device reports none.
        d.model = f.info.model.empty() ? hardware : f.info.model;
        d.serialNumber = f.info.serialNumber;
        d.mac = f.mac;
        d.answerMs = f.answerMs;
        d.endpoint = f.endpoint;
        d.flags = discovery::FlagTexts(f.flags);
        devices->push_back(std::move(d));
    }
    return true;
}

}  // namespace korvo::station
