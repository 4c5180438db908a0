// How a ProvisionEngine tells its owner what happened. Every call comes from
// a thread of the engine or of TQDevLink, never from the owner's; an
// implementation hands the news over to its own thread and returns at once
// (it must not block, must not throw and must not call the engine). After
// ProvisionEngine::Close has returned, no call comes any more.
#pragma once

#include <cstdint>

#include <korvo/provision/JobNews.h>
#include <korvo/provision/Outcome.h>
#include <korvo/sdk/DeviceCalls.h>

namespace korvo::provision {

// The news of a calibration worker, in the order they come.
enum class CalibrationNews {
    kNotReady,       // the first command was refused; preview and login stay open
    kRunning,        // the first command was accepted: the seconds start, Set is disabled
    kBeforeCommand,  // a repeated command is about to be sent: the line is shown
    kCompleted,      // accepted again; preview and login are ended
    kCheckFailed,    // no acceptance within the limit; preview and login are ended
};

class EngineListener {
public:
    virtual ~EngineListener() = default;

    // A job started with Start has ended (`outcome.job` says which). Exactly
    // one per started job, cancelled ones included, except when the engine
    // is closed first.
    virtual void OnOutcome(const Outcome& outcome) = 0;

    // A job is about to take a step. Optional: the default ignores it.
    virtual void OnJobNews(const JobNews& /*news*/) {}

    // The rest is optional too: a listener that runs no calibration and
    // shows no SDK events may leave them out.

    // An event TQDevLink reported for a login or preview of this engine: the
    // handle it came with and its code. Told whether or not it acted on it.
    virtual void OnSdkEvent(uint32_t /*handle*/, uint32_t /*event*/) {}

    virtual void OnCalibration(CalibrationNews /*news*/) {}

    // A picture of the calibration's preview; the pixels are valid only for
    // the call.
    virtual void OnPreviewFrame(const sdk::PreviewFrame& /*frame*/) {}
};

}  // namespace korvo::provision
