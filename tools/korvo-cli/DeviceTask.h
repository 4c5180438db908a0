// One device to provision, as the batch file (or `set`'s flags) gave it, with
// its password read, and the station's request for it.
#pragma once

#include <optional>
#include <string>

#include <korvo/cli/BatchFile.h>
#include <korvo/station/DeviceRequest.h>

namespace korvo::cli {

struct DeviceTask {
    BatchRow row;
    std::string password;  // resolved from the row's source or the command line's
};

// The station's request for `task`: its MAC from `range`, with the device
// waits `waits`. Texts are UTF-8 throughout.
station::DeviceRequest RequestOf(const DeviceTask& task, const MacRange& range, const station::DeviceWaits& waits);

// The station's input rules for every task: each fault as a batch error of
// its row and column. Empty when every task keeps them.
std::vector<BatchError> CheckTasks(const std::vector<DeviceTask>& tasks);

}  // namespace korvo::cli
