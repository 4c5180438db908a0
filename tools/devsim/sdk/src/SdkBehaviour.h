// The behaviours of an emulated IPC or DVR, read from DeviceConfig::behaviour
// (the keys are listed in <korvo/devsim/sdk/SdkDevice.h>).
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace devsim {

struct Behaviour {
    bool refuseLogin = false;
    bool refuseMac = false;
    bool refuseSn = false;
    bool silent = false;
    bool keepMac = false;
    bool otherMac = false;
    bool shortSn = false;
    std::chrono::milliseconds slow{0};
    std::chrono::milliseconds idle{600000};
    int fps = 10;
    enum class Calibration { kAccept, kRefuse, kRefuseFirst, kNever, kAfter } calibration = Calibration::kAccept;
    int calibrationAfter = 1;

    // Whether the calibration command number `n` (0 = first) on a
    // connection is accepted.
    bool AcceptsCalibration(int n) const {
        switch (calibration) {
            case Calibration::kAccept: return true;
            case Calibration::kRefuse: return false;
            case Calibration::kRefuseFirst: return n != 0;
            case Calibration::kNever: return n == 0;
            case Calibration::kAfter: return n % calibrationAfter == 0;
        }
        return true;
    }
};

// Reads the keys this kind knows into *b (others belong to other kinds);
// false with the key and value in *error (may be null) when one does not parse.
bool ParseBehaviour(const std::map<std::string, std::string>& keys, Behaviour* b, std::string* error);

}  // namespace devsim
