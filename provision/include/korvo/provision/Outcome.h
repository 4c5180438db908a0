// What one job came to, as values: the window and the command line turn them
// into their texts, message boxes and exit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <korvo/core/Fault.h>
#include <korvo/core/MacSource.h>
#include <korvo/provision/OperatorPrompts.h>

namespace korvo::provision {

// How a job ended.
enum class JobEnd {
    kNothingToDo,         // no device type, or no box that sends anything: nothing was sent or shown
    kRangeExhausted,      // no MAC left: nothing was sent (checked before every job, SN-only ones too)
    kMacUnavailable,      // the MAC store could not hand one out (`error`): nothing was sent
    kSnEmpty,             // Set SN with an empty SN: nothing was sent
    kSnTooLong,           // the SN does not fit the way it would take (`snLimit`): nothing was sent
    kSnDeclined,          // the SN is on another device and the operator said no: nothing was sent
    kStatusUnauthorized,  // web: the status page refused the credentials; no command was sent
    kStatusUnread,        // web: the status page could not be read (`failure`); no command was sent
    kLoginNotStarted,     // SDK: TQDevLink started no login; nothing was sent
    kLoginFailed,         // SDK: the login failed (`failure` says why)
    kCancelled,           // the job was cancelled, or the engine closed, before it ended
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

// Why something failed, as far as the job could tell: the one enumeration
// and fault of the whole program (core), under the names the engine's
// callers know.
using Cause = korvo::Cause;
using Failure = korvo::Fault;

struct Outcome {
    JobId job = 0;
    JobEnd end = JobEnd::kNothingToDo;
    Step mac = Step::kNotRun;   // the MAC write (web: the MAC command)
    Step port = Step::kNotRun;  // web: the port command, whose answer is not judged
    Step sn = Step::kNotRun;    // the SN write (web: the SN command)
    CalibrationStart calibration = CalibrationStart::kNotAsked;

    MacAddress macSent{};  // the address that was sent, when `mac` ran
    KeepResult kept;       // after a MAC the device took (or may have): the next begin, the count, whether stored
    // The MAC write was cut off by a cancel or a close: nobody knows whether
    // the device took `macSent`, so it is kept in doubt (never handed out
    // again) and `mac` is kFailed.
    bool macInDoubt = false;
    // Rework: the device reported a MAC recorded as written. Kept: no MAC was
    // sent. Replaced: `macSent` replaced it, on the operator's word.
    std::optional<WrittenMac> macKept;
    std::optional<WrittenMac> macReplaced;
    std::vector<SkippedAddress> skipped;  // the MACs the take passed over

    // Read-back: after its writes the job read the device back over the same
    // path, and a write counts as done only when the device holds what was
    // sent. A MAC the device answered yes to but does not hold is kFailed:
    // given back when the device kept the MAC it had (`failure` kMacNotHeld),
    // in doubt (`macInDoubt`) when it holds another, or when it could not be
    // read back. An SN it does not hold is kFailed (kSnNotHeld).
    bool verified = false;  // the device was read back after its writes
    std::string macHeld;    // verified: the MAC the device holds, "02:00:00:00:00:09"
    std::string snHeld;     // verified: the SN it holds, when the path can read it
    bool snReadable = false;  // verified: whether the path could read the SN back at all

    Failure failure;           // the first thing that went wrong, if anything did
    std::string error;         // kMacUnavailable: one line from the MAC store
    std::size_t snLimit = 0;   // kSnTooLong: the most bytes the way takes
    std::size_t snLength = 0;  // kSnTooLong: the bytes of the SN as it would be sent

    // The step whose outcome the result line shows: the SN's when it ran
    // (it replaces the MAC's), else the MAC's; kNotRun when nothing is shown.
    Step Shown() const { return sn != Step::kNotRun ? sn : mac; }
};

}  // namespace korvo::provision
