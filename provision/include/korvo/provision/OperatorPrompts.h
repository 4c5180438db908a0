// The questions a job may have for the operator before it writes, and the
// interface that answers them: a window with message boxes, a command line
// with flags or prompts.
//
// Each question is asked on the job's own thread, which waits for the
// answer; several jobs may ask at once. An implementation that can no longer
// ask (its window is closing) must answer at once with the careful answer:
// false.
#pragma once

#include <cstdint>
#include <string>

#include <korvo/core/MacSource.h>
#include <korvo/core/SnRegister.h>

namespace korvo::provision {

using JobId = uint64_t;  // 0 is no job

// The SN is already on another device (or may be).
struct SnQuestion {
    JobId job = 0;
    std::string sn;
    EarlierSn earlier;      // where it is
    DeviceIdentity device;  // where it would go now
};

// The device reports a MAC that the records hold as written: it already
// holds a MAC of the range, and a new one would burn an address.
struct ReworkQuestion {
    JobId job = 0;
    WrittenMac held;        // the device's MAC, as recorded
    DeviceIdentity device;  // the device as it reported itself
};

class OperatorPrompts {
public:
    virtual ~OperatorPrompts() = default;
    // True sends the SN all the same; false sends nothing of the press.
    virtual bool ConfirmSnOnOtherDevice(const SnQuestion& question) = 0;
    // True gives the device a new MAC (the old one is recorded as replaced);
    // false keeps the device's MAC (no MAC is sent; the SN part still runs).
    virtual bool ReplaceHeldMac(const ReworkQuestion& question) = 0;
};

}  // namespace korvo::provision
