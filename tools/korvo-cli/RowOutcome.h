// What one device came to, in the words of the report, from the engine's
// outcome: one outcome word per cause, the MAC and SN the device holds now,
// and whether another attempt may help.
#pragma once

#include <string>
#include <string_view>

#include <korvo/station/Vocabulary.h>

namespace korvo::cli {

enum class RowEnd {
    kOk,
    kLoginRefused,
    kUnreachable,
    kTimedOut,
    kMacRefused,
    kSnRefused,
    kRangeExhausted,
    kCancelled,
    kInDoubt,
    kKeptDeviceMac,  // the device holds a MAC of the range already, and keeps it (--rework keep)
    kSnDeclined,     // the SN is on another device; not sent (no --sn-on-other-device write)
    kLedgerUnavailable,  // no MAC could be taken: the ledger cannot be used
};

// "ok", "login_refused", ... as the report writes them.
std::string_view RowEndText(RowEnd end);
// All of them, in the order above (for the summary's counts).
inline constexpr RowEnd kAllRowEnds[] = {
    RowEnd::kOk,        RowEnd::kLoginRefused,  RowEnd::kUnreachable,   RowEnd::kTimedOut,
    RowEnd::kMacRefused, RowEnd::kSnRefused,    RowEnd::kRangeExhausted, RowEnd::kCancelled,
    RowEnd::kInDoubt,   RowEnd::kKeptDeviceMac, RowEnd::kSnDeclined,    RowEnd::kLedgerUnavailable,
};

// Whether the device counts as done: ok, or it kept the MAC of the range it
// had, on the operator's word.
inline bool IsDone(RowEnd end) { return end == RowEnd::kOk || end == RowEnd::kKeptDeviceMac; }

// A device that could not be reached or did not answer may answer later; a
// refusal will not change by asking again.
inline bool IsRetryable(RowEnd end) { return end == RowEnd::kUnreachable || end == RowEnd::kTimedOut; }

struct RowResult {
    RowEnd end = RowEnd::kOk;
    std::string message;    // the operator's words (English)
    std::string macWritten; // "00:11:22:33:44:57" when a MAC was written, else empty
    bool snWritten = false;
};

RowResult ClassifyOutcome(const station::Outcome& outcome);

}  // namespace korvo::cli
