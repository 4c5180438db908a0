// The web path of a job, for an "NVR": status page, MAC command, port
// command, SN command, through an HTTP client of the job's own. Private to
// the engine.
#pragma once

#include "JobRules.h"

namespace korvo::provision {

// Runs the job's steps and fills context.outcome. Blocks the job's thread
// for the requests' waits; the job's cancel signal cuts a request off.
void RunWebJob(const JobContext& context);

}  // namespace korvo::provision
