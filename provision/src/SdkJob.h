// The SDK path of a job, for an "IPC" or "DVR": login, records, MAC and SN
// writes, calibration start, over a login of the job's own. The mirror of
// the web job. Private to the engine.
#pragma once

#include <future>

#include "JobRules.h"

namespace korvo::provision {

// Runs the job's steps and fills context.outcome. Blocks the job's thread
// for TQDevLink's waits; a cancel ends the job's login, which cuts a device
// call short. A calibration worker it starts begins once `outcomeTold` is
// ready.
void RunSdkJob(const JobContext& context, std::shared_future<void> outcomeTold);

}  // namespace korvo::provision
