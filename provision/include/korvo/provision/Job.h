// One press of Set as plain values: what the form holds when it is pressed.
// The window fills a Job and hands it to the ProvisionEngine; nothing in it
// refers back to the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <korvo/core/MacSource.h>
#include <korvo/sdk/CalibrationLoop.h>
#include <korvo/provision/DeviceTimeouts.h>
#include <korvo/web/HttpRequest.h>

namespace korvo::provision {

// The combo's indexes; any other value means no type is selected.
inline constexpr int kDeviceIpc = 0;
inline constexpr int kDeviceDvr = 1;
inline constexpr int kDeviceNvr = 2;

// Asked before an SN is sent, on the engine's thread: true lets it go to the
// device. The thread waits for the answer, so an answer may take as long as
// an operator needs. An empty check lets every SN go.
using SnCheck = std::function<bool(const std::string& sn, const DeviceIdentity& device)>;

struct Job {
    int deviceType = -1;    // kDeviceIpc, kDeviceDvr, kDeviceNvr; else nothing is done
    uint32_t deviceIp = 0;  // most significant octet first
    // Texts as typed (16-bit window text); the engine converts what it sends.
    std::u16string port;
    std::u16string user;
    std::u16string password;
    std::u16string sn;
    bool setMac = false;
    bool setSn = false;
    bool lensCalibration = false;  // the SDK path only
    MacRange range;                // the range as the form shows it

    // How the run is paced; tests shorten these.
    web::HttpTimeouts httpTimeouts = DeviceHttpTimeouts();
    sdk::CalibrationPacing calibrationPacing;
    SnCheck snCheck;
};

}  // namespace korvo::provision
