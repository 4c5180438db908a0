// Where a press that failed before it could claim anything is recorded, so
// that the audit trail shows every failure of the line, not only the ones
// that had a MAC or an SN under way. Thread-safe; a log that cannot be used
// drops the entry.
#pragma once

#include <string>

#include <korvo/core/MacSource.h>

namespace korvo {

struct FailedPress {
    bool forMac = false;  // the press was to write a MAC
    std::string sn;       // the SN it was to write; empty when none
    std::string cause;    // one line: what went wrong, as the operator was told
};

class PressLog {
public:
    virtual ~PressLog() = default;
    virtual void RecordFailedPress(const DeviceIdentity& device, const FailedPress& press) = 0;
};

}  // namespace korvo
