// One press of Set as plain values: what the form holds when it is pressed.
// A caller fills a Job and hands it to the ProvisionEngine; nothing in it
// refers back to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <korvo/core/DeviceType.h>
#include <korvo/core/MacSource.h>
#include <korvo/sdk/CalibrationLoop.h>
#include <korvo/provision/DeviceTimeouts.h>
#include <korvo/provision/OperatorPrompts.h>
#include <korvo/web/HttpRequest.h>

namespace korvo::provision {

struct Job {
    std::optional<DeviceType> deviceType;  // none: nothing is done
    uint32_t deviceIp = 0;                 // most significant octet first
    // Texts as typed (16-bit window text); the engine converts what it sends.
    std::u16string port;
    std::u16string user;
    std::u16string password;
    std::u16string sn;
    bool setMac = false;
    bool setSn = false;
    bool lensCalibration = false;  // the SDK path only
    MacRange range;                // the range as the form shows it

    // Who answers the job's questions (an SN already on another device, a
    // device that already holds a MAC of the range), on the job's thread.
    // Null: nobody can be asked, and the careful answer is taken (the SN is
    // not sent, the device keeps its MAC). Must outlive the job.
    OperatorPrompts* prompts = nullptr;

    // Whether the device is read back after its writes, so that a write
    // counts only once the device holds what was sent. Off only for a
    // benchmark's peer that measures what the read-back costs: the device is
    // then taken at its word.
    bool readBack = true;

    // How the run is paced; tests shorten these.
    web::HttpTimeouts httpTimeouts = DeviceHttpTimeouts();
    sdk::CalibrationPacing calibrationPacing;
};

}  // namespace korvo::provision
