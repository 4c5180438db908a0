// What a running job is doing, as it goes: each step before it starts, so
// that an operator waiting on a slow device sees where it waits.
#pragma once

#include <string>

#include <korvo/core/MacAddress.h>
#include <korvo/provision/OperatorPrompts.h>

namespace korvo::provision {

enum class JobStep {
    kLoggingIn,      // SDK: the login to `where` started
    kReadingDevice,  // the status page or the device's records
    kWritingMac,     // `mac` is being sent
    kWritingSn,      // `sn` is being sent
};

struct JobNews {
    JobId job = 0;
    JobStep step = JobStep::kLoggingIn;
    std::string where;  // "127.0.0.12:9000"
    MacAddress mac{};   // kWritingMac
    std::string sn;     // kWritingSn
};

}  // namespace korvo::provision
