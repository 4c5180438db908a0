// What one job came to, as values: the window turns them into its texts,
// message boxes and timers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <korvo/core/MacSource.h>

namespace korvo::provision {

// How a job ended.
enum class JobEnd {
    kNothingToDo,         // no device type, or no box that sends anything: nothing was sent or shown
    kRangeExhausted,      // no MAC left: nothing was sent
    kMacUnavailable,      // the MAC store could not hand one out (`error`): nothing was sent
    kSnTooLong,           // the SN does not fit the way it would take (`snLimit`): nothing was sent
    kSnDeclined,          // the SN check said no: nothing was sent
    kStatusUnauthorized,  // web: the status page refused the credentials; no command was sent
    kStatusUnread,        // web: the status page could not be read; no command was sent
    kLoginNotStarted,     // SDK: TQDevLink started no login; nothing was sent
    kLoginFailed,         // SDK: the device refused the login, or it failed
    kCancelled,           // the engine was closed before the job ended
    kRan,                 // the steps below ran
};

enum class Step {
    kNotRun,
    kSucceeded,
    kFailed,
};

// What the calibration box led to (SDK path).
enum class CalibrationStart {
    kNotAsked,          // not ticked, or the job ended before
    kNotMechanical,     // the model is not one whose lens can be calibrated
    kStarted,           // a worker runs; its news follow the outcome
    kNotStarted,        // a worker still starting, or no thread: nothing more happens
};

struct Outcome {
    JobEnd end = JobEnd::kNothingToDo;
    Step mac = Step::kNotRun;   // the MAC write (web: the MAC command)
    Step port = Step::kNotRun;  // web: the port command, whose answer is not judged
    Step sn = Step::kNotRun;    // the SN write (web: the SN command)
    CalibrationStart calibration = CalibrationStart::kNotAsked;

    MacAddress macSent{};  // the address that was sent, when `mac` ran
    KeepResult kept;       // after a MAC the device took: the next begin, the count, whether it was stored
    std::string error;     // kMacUnavailable: one line from the MAC store
    std::size_t snLimit = 0;   // kSnTooLong: the most bytes the way takes
    std::size_t snLength = 0;  // kSnTooLong: the bytes of the SN as it would be sent

    // The step whose outcome the result line shows: the SN's when it ran
    // (it replaces the MAC's), else the MAC's; kNotRun when nothing is shown.
    Step Shown() const { return sn != Step::kNotRun ? sn : mac; }
};

}  // namespace korvo::provision
