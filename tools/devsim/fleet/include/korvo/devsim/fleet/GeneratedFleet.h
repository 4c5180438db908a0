// A fleet made from counts rather than a settings file, for rack-scale runs:
// "nvr:500,ipc:500" becomes a thousand devices, each on its own loopback
// address, a share of them given a fault, and the batch file that provisions
// them all with korvo-cli.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/devsim/Device.h>

namespace devsim {

// The faults a generated device may get, each one of the emulator's
// behaviours. Its name is the one the fault listing shows.
enum class Fault { kNone, kRefuseLogin, kRefuseMac, kRefuseSn, kSilent, kSlow, kKeepMac, kOtherMac, kShortSn };
const char* FaultName(Fault fault);

// How long a device with the slow fault waits before each answer: slow
// enough to be seen in a run's timings, well within a client's time limit.
inline constexpr int kSlowFaultMs = 1000;

struct FleetPlan {
    int nvr = 0;
    int ipc = 0;
    int dvr = 0;
    double faultPercent = 0;  // 0..100: the share of devices given a fault
    uint64_t seed = 1;        // the same seed gives the same faults to the same devices
    std::string first = "127.1.0.1";  // the first device's address; the next ones follow
    uint16_t port = 0;                // every device's port; 0: a free port each
    std::string user = "admin";
    std::string password = "123456";
};

// The largest fleet a plan may ask for.
inline constexpr int kMaxGeneratedDevices = 100000;

// Reads "nvr:500,ipc:500,dvr:20" (kinds in any order and case, each once,
// counts 0 or more, at least one device in all) into the plan's counts.
// False with a reason in *error.
[[nodiscard]] bool ParseFleetCounts(std::string_view text, FleetPlan* plan, std::string* error);

// Reads a share such as "10%", "2.5%" or "10" (0 to 100). False with a
// reason in *error.
[[nodiscard]] bool ParseFaultShare(std::string_view text, double* percent, std::string* error);

struct GeneratedDevice {
    DeviceConfig config;
    Fault fault = Fault::kNone;
    // The serial number the batch file asks korvo-cli to write (distinct
    // per device); the device itself starts without one.
    std::string batchSn;
};

// The devices of `plan`, in the order of its kinds (NVRs, then IPCs, then
// DVRs), on consecutive addresses from plan.first. round(total × share)
// devices get a fault: which ones is drawn from plan.seed, and the five
// faults take turns among them, so that each kind of fault is as common as
// the others. False with a reason in *error when the plan is unusable (no
// device, too many, an address outside 127.0.0.1..127.255.255.254).
[[nodiscard]] bool GenerateFleet(const FleetPlan& plan, std::vector<GeneratedDevice>* devices, std::string* error);

// The batch file of korvo-cli for the running devices: the header
// "type,address,port,user,password,sn,mac,lens" and one row per device
// (mac yes, lens no), RFC 4180 with CRLF line ends. `ports[i]` is the port
// device i actually listens on.
std::string BatchFile(const std::vector<GeneratedDevice>& devices, const std::vector<uint16_t>& ports);

// Which device got which fault: "name,type,address,port,sn,fault", one row
// per device, the fault empty for a sound one.
std::string FaultListing(const std::vector<GeneratedDevice>& devices, const std::vector<uint16_t>& ports);

}  // namespace devsim
