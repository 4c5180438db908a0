// What one job came to, as values: the window and the command line turn them
// into their texts, message boxes and exit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Why something failed, as far as the job could tell.
enum class Cause {
    kNone,
    kConnectionRefused,  // nothing listens at `where`
    kNoAnswer,           // no connection or no answer from `where` within `waitMs`
    kNameNotResolved,    // `where` names no host
    kBadAnswer,          // something answered that is not this kind of device
    kLoginRefused,       // the user name or the password
    kRefusedMac,         // the device refused the MAC
    kRefusedSn,          // the device refused the SN
    kCancelled,          // the job was cancelled or the engine closed
    kOther,              // `detail` says what and where
};

struct Failure {
    Failure() = default;
    Failure(Cause c, std::string at, int wait = 0, std::string text = {})
        : cause(c), where(std::move(at)), waitMs(wait), detail(std::move(text)) {}

    Cause cause = Cause::kNone;
    std::string where;   // "127.0.0.99:8080"
    int waitMs = 0;      // kNoAnswer: the wait that ran out
    std::string detail;  // kOther: one line that names the place

    explicit operator bool() const { return cause != Cause::kNone; }
};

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

    Failure failure;           // the first thing that went wrong, if anything did
    std::string error;         // kMacUnavailable: one line from the MAC store
    std::size_t snLimit = 0;   // kSnTooLong: the most bytes the way takes
    std::size_t snLength = 0;  // kSnTooLong: the bytes of the SN as it would be sent

    // The step whose outcome the result line shows: the SN's when it ran
    // (it replaces the MAC's), else the MAC's; kNotRun when nothing is shown.
    Step Shown() const { return sn != Step::kNotRun ? sn : mac; }
};

}  // namespace korvo::provision
