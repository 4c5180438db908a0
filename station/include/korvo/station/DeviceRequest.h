// One device to provision, as a front end gives it: UTF-8 texts, as typed or
// read from a file. The station checks it by one set of rules (InputFault)
// and builds the engine's job from it; no front end keeps a rule of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <korvo/core/DeviceType.h>
#include <korvo/core/MacSource.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

struct DeviceRequest {
    std::optional<DeviceType> type;  // none: nothing is done
    uint32_t address = 0;            // IPv4, most significant octet first
    std::string port;                // as typed ("80"); see InputRule::kPort
    std::string user;
    std::string password;
    std::string sn;
    bool setMac = false;
    bool setSn = false;
    bool lens = false;               // the SDK path only
    MacRange range;                  // Account.ini's range as the front end shows it
    DeviceWaits waits = WaitsOf();
    // A calibration's pacing (tests shorten it).
    std::chrono::milliseconds calibrationPeriod{1000};
    int calibrationLimit = 300;
};

// The rule an input breaks.
enum class InputRule {
    kAddress,    // 0.0.0.0, a broadcast or a multicast address: no one device
    kPort,       // not a number from 1 to 65535
    kSnEmpty,    // Set SN with no SN: it would erase the device's SN
    kSnBlank,    // only blanks
    kSnControl,  // a control character (a line break, a tab...) or text that is not UTF-8
    kSnTooLong,  // longer than the way to this device takes
};

struct InputFault {
    InputRule rule;
    Words words;             // the operator's words, Chinese and English
    std::size_t limit = 0;   // kSnTooLong: the most bytes the way takes
    std::size_t length = 0;  // kSnTooLong: the bytes this SN needs
};

// The first rule `request` breaks, if any. A request with no type, or with
// nothing to send, breaks none: there is nothing to check it for. Pure.
std::optional<InputFault> CheckInput(const DeviceRequest& request);

// The engine's job for `request`, its range `range` (the station's; see
// Station::RangeFor).
provision::Job MakeJob(const DeviceRequest& request, const MacRange& range);

}  // namespace korvo::station
