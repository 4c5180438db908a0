// The lens calibration worker: one at a time per engine, on a thread of its
// own, with the login it was started with and a preview of its own, both of
// which it ends when it ends. Private to the engine.
#pragma once

#include <future>
#include <memory>

#include <korvo/sdk/CalibrationLoop.h>
#include <korvo/sdk/SdkRecords.h>

#include "EngineShared.h"

namespace korvo::provision {

struct WorkerSetup {
    sdk::LoginValues values;
    Handle login = 0;
    sdk::CalibrationPacing pacing;
};

// Starts the worker on `setup.login`, to begin once `outcomeTold` is ready
// (the owner hears of the job's outcome before any news of the worker).
// False when the last worker is still starting after a short wait, or no
// thread could be made: the login then stays the job's.
bool StartCalibrationWorker(ProvisionEngine::Shared& shared, const WorkerSetup& setup,
                            std::shared_future<void> outcomeTold);

}  // namespace korvo::provision
