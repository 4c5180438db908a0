// One table of faulty devices for every front end's tests: each front end
// (the window, `korvo-cli set`, `korvo-cli batch`) runs the same devices
// with Set MAC and Set SN ticked and must come to the same outcome, cause
// and words for each. The words are the operator's English words of the
// cause (CauseWords), as every path shows them.
#pragma once

#include <map>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/testing/RefusingPort.h>

namespace devsim::testing {

struct FaultyDevice {
    const char* name;
    const char* runs;    // what sits at the port: "NVR" (web) or "IPC" (SDK)
    const char* chosen;  // the type the operator picks
    std::map<std::string, std::string> behaviour;
    const char* password;  // "secret" is the device's own
    bool listening;        // false: nothing listens at the port
    // What it comes to.
    const char* outcome;  // korvo-cli's row outcome
    bool macWritten;      // the device holds the MAC sent, and it counts as written
    bool macInDoubt;
    bool snWritten;
    const char* says;  // part of the English words every path shows
};

inline const char* const kFaultyUser = "admin";
inline const char* const kFaultyPassword = "secret";
// The SN each device is given: one of its own, so that none is on another
// device already.
inline std::string FaultySn(int index) { return "SN-FAULTY-" + std::to_string(100 + index); }

// Each fault once on each way to a device where the emulator has it.
inline const std::vector<FaultyDevice>& FaultyDevices() {
    static const std::vector<FaultyDevice> table = {
        {"NVR wrong password", "NVR", "NVR", {}, "wrong", true, "login_refused", false, false, false,
         "login refused: user name or password"},
        {"IPC wrong password", "IPC", "IPC", {}, "wrong", true, "login_refused", false, false, false,
         "login refused: user name or password"},
        {"NVR nothing listening", "NVR", "NVR", {}, "secret", false, "unreachable", false, false, false,
         "connection refused by 127.0.0.1:"},
        {"IPC nothing listening", "IPC", "IPC", {}, "secret", false, "unreachable", false, false, false,
         "connection refused by 127.0.0.1:"},
        {"NVR silent", "NVR", "NVR", {{"silent", "1"}}, "secret", true, "timed_out", false, false, false,
         "no answer from 127.0.0.1:"},
        {"NVR chosen for an IPC", "IPC", "NVR", {}, "secret", true, "unreachable", false, false, false,
         "(wrong device type?)"},
        {"IPC chosen for an NVR", "NVR", "IPC", {}, "secret", true, "unreachable", false, false, false,
         "(wrong device type?)"},
        {"NVR refuses the MAC", "NVR", "NVR", {{"refuse_mac", "1"}}, "secret", true, "mac_refused", false, false, true,
         "MAC refused"},
        {"IPC refuses the MAC", "IPC", "IPC", {{"refuse_mac", "1"}}, "secret", true, "mac_refused", false, false, true,
         "MAC refused"},
        {"NVR refuses the SN", "NVR", "NVR", {{"refuse_sn", "1"}}, "secret", true, "sn_refused", true, false, false,
         "SN refused"},
        {"IPC refuses the SN", "IPC", "IPC", {{"refuse_sn", "1"}}, "secret", true, "sn_refused", true, false, false,
         "SN refused"},
        {"NVR answers OK and keeps its MAC", "NVR", "NVR", {{"keep_mac", "1"}}, "secret", true, "mac_refused", false,
         false, true, ", the device holds 02:00:00:"},
        {"IPC answers OK and keeps its MAC", "IPC", "IPC", {{"keep_mac", "1"}}, "secret", true, "mac_refused", false,
         false, true, ", the device holds 02:00:00:"},
        {"NVR stores another MAC", "NVR", "NVR", {{"other_mac", "1"}}, "secret", true, "in_doubt", false, true, true,
         ", the device holds "},
        {"IPC stores another MAC", "IPC", "IPC", {{"other_mac", "1"}}, "secret", true, "in_doubt", false, true, true,
         ", the device holds "},
        {"NVR cuts the SN", "NVR", "NVR", {{"short_sn", "1"}}, "secret", true, "sn_refused", true, false, false,
         "SN failed: sent SN SN-FAULTY-1"},
        {"IPC cuts the SN", "IPC", "IPC", {{"short_sn", "1"}}, "secret", true, "sn_refused", true, false, false,
         "SN failed: sent SN SN-FAULTY-1"},
    };
    return table;
}

// The device of `fault`, started (or, where nothing listens, a port held
// closed), with its own MAC "02:00:00:00:00:<index>". `make` builds a device
// of a kind: MakeNvrDevice or MakeSdkDevice.
class FaultyDeviceRunning {
public:
    template <class MakeDevice>
    FaultyDeviceRunning(const FaultyDevice& fault, int index, MakeDevice make, std::string* error) {
        if (!fault.listening) {
            m_closed = std::make_unique<RefusingPort>();
            m_port = m_closed->Port();
            return;
        }
        DeviceConfig config;
        config.name = std::string("faulty-") + std::to_string(index);
        config.type = fault.runs;
        config.user = kFaultyUser;
        config.password = kFaultyPassword;
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", index & 0xFF);
        config.mac = mac;
        config.behaviour = fault.behaviour;
        m_device = make(config);
        if (m_device && m_device->Start(error)) m_port = m_device->Port();
    }
    std::uint16_t Port() const { return m_port; }
    // The device's state (none where nothing listens).
    Device* Get() const { return m_device.get(); }
    std::string Where() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    std::unique_ptr<RefusingPort> m_closed;
    std::unique_ptr<Device> m_device;
    std::uint16_t m_port = 0;
};

}  // namespace devsim::testing
