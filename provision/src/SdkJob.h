// The SDK path of a job, for an "IPC" or "DVR": login, records, MAC and SN
// writes, calibration start, over a login of the job's own. The mirror of
// the web job. Private to the engine.
#pragma once

#include <future>

#include <korvo/core/Result.h>
#include <korvo/provision/DeviceHolding.h>

#include "JobRules.h"

namespace korvo::provision {

// Runs the job's steps and fills context.outcome. Blocks the job's thread
// for TQDevLink's waits; a cancel ends the job's login, which cuts a device
// call short. A calibration worker it starts begins once `outcomeTold` is
// ready.
void RunSdkJob(const JobContext& context, std::shared_future<void> outcomeTold);

// What the device of `job` holds now (its records and device information),
// over a login of its own that `run`'s cancel ends. Leaves the owner's login
// alone.
korvo::Result<DeviceHolding> ReadSdkDevice(ProvisionEngine::Shared& shared, JobRun& run, const Job& job);

}  // namespace korvo::provision
