// What failed today as a supervisor counts it: devices, not rows. A device
// whose press ended failed counts once however often it was tried, and not
// at all once a later press of it got through; a MAC given back unused (a
// batch's block, a cancelled press) is no failure. Each failed device is
// put under one typed cause, that of its last failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/ledger/Attempt.h>

namespace korvo::ledger {

enum class FailureKind {
    kUnreachable,      // nothing listened at the address, or no such host
    kNoAnswer,         // no connection or no answer in time
    kLoginRefused,     // the user name or password
    kLoginFailed,      // the login ended otherwise
    kWrongDeviceType,  // something answered that is not the type picked
    kMacRefused,
    kSnRefused,
    kReadBackMismatch,  // the device answered, but reads back another value
    kSnNotValid,        // empty or too long: never sent
    kRangeUsedUp,
    kOther,
};
std::string_view FailureKindText(FailureKind kind);

// The cause of a stored row, or none when the row is no failure (another
// outcome, a MAC given back unused, a cancel). The ledger keeps the text the
// operator saw; this is the one place that reads a cause back out of it.
std::optional<FailureKind> FailureKindOf(const Attempt& row);

struct FailureExample {
    std::string station, device, time, message;
};

struct FailureGroup {
    FailureKind kind = FailureKind::kOther;
    int64_t devices = 0;
    std::vector<FailureExample> examples;  // the latest few
};

struct FailedDevices {
    int64_t total = 0;
    std::map<std::string, int64_t> byStation;  // by the station of each device's last failure
    std::vector<FailureGroup> groups;          // most devices first
};

// The examples kept of each cause.
inline constexpr size_t kFailureExamples = 3;

// The failed devices among `rows`: the day's rows, oldest first (by time,
// then id). A device is where it was pressed (station, address,
// port) and the lasting name the ledger gives it (DeviceRef::key, from the
// MAC it reported). A later press of the same item there clears a failure
// when it is the same device, or when either of them reported no MAC (so
// could be). New devices may all report one factory MAC: then a device that
// failed and another pressed after it at the same address cannot be told
// apart, and the failure counts as cleared.
FailedDevices CountFailedDevices(const std::vector<const Attempt*>& rows);

}  // namespace korvo::ledger
