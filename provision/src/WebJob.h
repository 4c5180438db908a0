// The web path of a job, for an "NVR": status page, MAC command, port
// command, SN command, and the status page again to read back what the
// device holds, through an HTTP client of the job's own. Private to the
// engine.
#pragma once

#include <korvo/core/Result.h>
#include <korvo/provision/DeviceHolding.h>
#include <korvo/web/CancelSignal.h>

#include "JobRules.h"

namespace korvo::provision {

// Runs the job's steps and fills context.outcome. Blocks the job's thread
// for the requests' waits; the job's cancel signal cuts a request off.
void RunWebJob(const JobContext& context);

// What the recorder of `job` holds now, from its status page; `cancel` (may
// be null) cuts the read off.
korvo::Result<DeviceHolding> ReadWebDevice(const Job& job, const web::CancelSignal* cancel);

}  // namespace korvo::provision
