/*
 * Runs the pacing loop, counting waits from 1 and checking for a stop before checking the limit.
 * With limit 3, commands follow waits 1 and 2, and the third wait ends in kCheckFailed unless a
 * stop came first.
 */
#include <korvo/sdk/CalibrationLoop.h>

namespace korvo::sdk {

CalibrationEnd RunCalibrationLoop(WorkerSignal& signal, const CalibrationPacing& pacing,
                                  const std::function<void()>& beforeCommand,
                                  const std::function<int()>& sendCommand) {
    for (int waits = 1;; ++waits) {
        if (signal.WaitForStop(pacing.period)) return CalibrationEnd::kStopped;
        if (waits >= pacing.limit) return CalibrationEnd::kCheckFailed;
        beforeCommand();
        const int accepted = sendCommand();
        if (signal.StopRequested()) return CalibrationEnd::kStopped;
        if (accepted) return CalibrationEnd::kCompleted;
    }
}

}  // namespace korvo::sdk
