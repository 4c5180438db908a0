// What devices hold now, asked without writing anything: their MAC, SN,
// model and name, or why they could not be asked, in the operator's words.
//
// ReadDevices is the one place the station reads devices: it asks the
// engine (ProvisionEngine::ReadDevice) over each device's own path, the
// status page of an "NVR", the SDK records of an "IPC" or "DVR". Nothing is
// sent to a device and no MAC or SN is taken.
//
// Blocks until every device has answered or given up (each within its
// waits); a close of the engine begun meanwhile cuts the reads short
// (kCancelled). Any thread; the engine must not be closed yet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvo/core/DeviceType.h>
#include <korvo/core/MacAddress.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

struct DeviceToRead {
    std::optional<DeviceType> type;
    uint32_t address = 0;
    std::string port;
    std::string user;      // UTF-8
    std::string password;  // UTF-8
    DeviceWaits waits = WaitsOf();
};

struct DeviceReading {
    bool read = false;               // the device answered with its records
    std::optional<MacAddress> mac;   // the MAC it reports (none: it reported none that reads as one)
    std::optional<std::string> sn;   // the SN it reports (none: its path cannot read it)
    std::string model;
    std::string name;
    Cause cause = Cause::kNone;      // not read: why
    Words why;                       // not read: why, in the operator's words
};

// One reading per device, in the order given; up to `atOnce` asked at once.
std::vector<DeviceReading> ReadDevices(provision::ProvisionEngine& engine, const std::vector<DeviceToRead>& devices,
                                       int atOnce = 16);

}  // namespace korvo::station
