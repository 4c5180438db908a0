// What devices hold now, asked without writing anything: their MAC, model and
// name, or why they could not be asked, in the operator's words.
//
// ReadDevices is the one place that knows how a device is read. Today it
// runs the engine's own first steps (the status page of an "NVR", the
// network record of an "IPC" or "DVR") with a MAC source that hands out
// nothing, so the job ends right after the device has told its MAC and
// nothing is sent to it. Once the engine reads a device by itself, only this
// function changes.
//
// Blocks until every device has answered or given up (each within its
// waits). Any thread; it uses an engine of its own, not the station's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvo/core/DeviceType.h>
#include <korvo/core/MacAddress.h>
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
    std::string model;
    std::string name;
    Words why;                       // not read: why, in the operator's words
};

// One reading per device, in the order given; up to `atOnce` asked at once.
std::vector<DeviceReading> ReadDevices(const std::vector<DeviceToRead>& devices, int atOnce = 16);

}  // namespace korvo::station
