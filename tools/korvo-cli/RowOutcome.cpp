/*
 * Turns the station engine's Outcome for one device into the report's RowResult. EndOf picks a
 * RowEnd from how the job ended. For jobs that ran or were cancelled it defers to EndOfSteps,
 * which looks at the MAC and SN steps. Both fall back on EndOfCause to map the failure's cause.
 * ClassifyOutcome adds the operator's message and what was written, and RowEndText gives the
 * outcome words that the report writes and Resume compares.
 */
#include "RowOutcome.h"


namespace korvo::cli {

namespace {

using station::Cause;
using station::JobEnd;
using station::Step;

// Causes tied to reaching, answering or a specific refusal get their own RowEnd; all others return
// `otherwise`, which the caller picks. For example, kReadBackFailed on the MAC step gives
// kMacRefused.
RowEnd EndOfCause(Cause cause, RowEnd otherwise) {
    switch (cause) {
    case Cause::kConnectionRefused:
    case Cause::kNameNotResolved:
    case Cause::kBadAnswer:
        return RowEnd::kUnreachable;
    case Cause::kNoAnswer:
        return RowEnd::kTimedOut;
    case Cause::kLoginRefused:
        return RowEnd::kLoginRefused;
    case Cause::kRefusedMac:
        return RowEnd::kMacRefused;
    case Cause::kRefusedSn:
        return RowEnd::kSnRefused;
    case Cause::kCancelled:
        return RowEnd::kCancelled;
    case Cause::kNone:
    case Cause::kMacNotHeld:
    case Cause::kSnNotHeld:
    case Cause::kReadBackFailed:
    case Cause::kBadRequest:
    case Cause::kOther:
        break;
    }
    return otherwise;
}

// A job that ran its steps (or was cancelled while it did).
RowEnd EndOfSteps(const station::Outcome& outcome) {
    // Order matters: a MAC in doubt outranks any failure, and a MAC failure comes before an SN
    // failure. So a cancelled job whose MAC step failed reads as that failure, not as kCancelled.
    if (outcome.macInDoubt) return RowEnd::kInDoubt;
    if (outcome.mac == Step::kFailed) return EndOfCause(outcome.failure.cause, RowEnd::kMacRefused);
    if (outcome.sn == Step::kFailed) return EndOfCause(outcome.failure.cause, RowEnd::kSnRefused);
    if (outcome.end == JobEnd::kCancelled) return RowEnd::kCancelled;
    // Reached only when nothing failed and the job was not cancelled.
    if (outcome.macKept) return RowEnd::kKeptDeviceMac;
    return RowEnd::kOk;
}

RowEnd EndOf(const station::Outcome& outcome) {
    switch (outcome.end) {
    case JobEnd::kRan:
    case JobEnd::kCancelled:
        return EndOfSteps(outcome);
    case JobEnd::kNothingToDo:
        return RowEnd::kOk;
    case JobEnd::kRangeExhausted:
        return RowEnd::kRangeExhausted;
    case JobEnd::kMacUnavailable:
        return RowEnd::kLedgerUnavailable;
    case JobEnd::kSnEmpty:
    case JobEnd::kSnTooLong:
        return RowEnd::kSnRefused;
    case JobEnd::kSnDeclined:
        return RowEnd::kSnDeclined;
    case JobEnd::kStatusUnauthorized:
        return RowEnd::kLoginRefused;
    case JobEnd::kLoginNotStarted:
        return RowEnd::kUnreachable;
    // These two depend on the failure's cause: kNoAnswer gives kTimedOut, and kOther gives
    // kUnreachable.
    case JobEnd::kStatusUnread:
    case JobEnd::kLoginFailed:
        break;
    }
    return EndOfCause(outcome.failure.cause, RowEnd::kUnreachable);
}

}  // namespace

// These words are the outcome column's values; Resume matches "ok" and "kept_device_mac" against
// them, so changing one stops reports already written from resuming.
std::string_view RowEndText(RowEnd end) {
    switch (end) {
    case RowEnd::kOk:
        return "ok";
    case RowEnd::kLoginRefused:
        return "login_refused";
    case RowEnd::kUnreachable:
        return "unreachable";
    case RowEnd::kTimedOut:
        return "timed_out";
    case RowEnd::kMacRefused:
        return "mac_refused";
    case RowEnd::kSnRefused:
        return "sn_refused";
    case RowEnd::kRangeExhausted:
        return "range_exhausted";
    case RowEnd::kCancelled:
        return "cancelled";
    case RowEnd::kInDoubt:
        return "in_doubt";
    case RowEnd::kKeptDeviceMac:
        return "kept_device_mac";
    case RowEnd::kSnDeclined:
        return "sn_declined";
    case RowEnd::kLedgerUnavailable:
        return "ledger_unavailable";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

RowResult ClassifyOutcome(const station::Outcome& outcome) {
    RowResult result;
    result.end = EndOf(outcome);
    const station::Words holding = station::DescribeHolding(outcome);
    // The description of what the device holds is used first; only when it is empty is the job's
    // ending described.
    result.message = holding.en.empty() ? station::DescribeEnd(outcome).en : holding.en;
    // The sent MAC is recorded, in upper-case hex, only when the MAC step succeeded; otherwise
    // macWritten stays empty.
    if (outcome.mac == Step::kSucceeded) result.macWritten = MacToUpperHex(outcome.macSent);
    result.snWritten = outcome.sn == Step::kSucceeded;
    return result;
}

}  // namespace korvo::cli
