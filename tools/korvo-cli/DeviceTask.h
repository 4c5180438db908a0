// One device to provision, as the batch file (or `set`'s flags) gave it, with
// its password read, and the job the engine runs for it.
#pragma once

#include <string>

#include <korvo/cli/BatchFile.h>
#include <korvo/provision/Job.h>

namespace korvo::cli {

struct DeviceTask {
    BatchRow row;
    std::string password;  // resolved from the row's source or the command line's
};

// The engine's job for `task`: its MAC from `range`, with the device waits
// `timeouts`. Texts are UTF-8 in the task and 16-bit in the job.
provision::Job MakeJob(const DeviceTask& task, const MacRange& range, const web::HttpTimeouts& timeouts);

}  // namespace korvo::cli
