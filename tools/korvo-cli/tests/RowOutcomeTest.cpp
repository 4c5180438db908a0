// The report's outcome word for each way a job can end, including the ones
// the emulator cannot easily bring about (a ledger lost in the middle of a
// run, an SN too long for its way, a device of the wrong type).
#include <gtest/gtest.h>

#include "../RowOutcome.h"

namespace korvo::cli {
namespace {

using station::Cause;
using station::JobEnd;
using station::Outcome;
using station::Step;

// Each case fixes the end, both steps, the failure's cause and the two MAC flags; the loop checks
// the row end and also that the written MAC, the written SN and the retry decision follow from the
// steps and the end alone.
TEST(RowOutcomeTest, EachEndHasItsWordAndOnlyUnreachableOrSilentDevicesAreTriedAgain) {
    // inDoubt becomes macInDoubt and kept gives the outcome a macKept value; name labels any
    // failing case through SCOPED_TRACE.
    struct Case {
        const char* name;
        JobEnd end;
        Step mac, sn;
        Cause cause;
        bool inDoubt, kept;
        RowEnd expected;
    } cases[] = {
        {"both written", JobEnd::kRan, Step::kSucceeded, Step::kSucceeded, Cause::kNone, false, false, RowEnd::kOk},
        {"MAC refused", JobEnd::kRan, Step::kFailed, Step::kSucceeded, Cause::kRefusedMac, false, false,
         RowEnd::kMacRefused},
        {"SN refused", JobEnd::kRan, Step::kSucceeded, Step::kFailed, Cause::kRefusedSn, false, false,
         RowEnd::kSnRefused},
        {"no answer to the MAC command", JobEnd::kRan, Step::kFailed, Step::kNotRun, Cause::kNoAnswer, false, false,
         RowEnd::kTimedOut},
        {"a MAC write cut off", JobEnd::kCancelled, Step::kFailed, Step::kNotRun, Cause::kCancelled, true, false,
         RowEnd::kInDoubt},
        {"cancelled before the write", JobEnd::kCancelled, Step::kNotRun, Step::kNotRun, Cause::kCancelled, false,
         false, RowEnd::kCancelled},
        {"the device keeps its MAC", JobEnd::kRan, Step::kNotRun, Step::kSucceeded, Cause::kNone, false, true,
         RowEnd::kKeptDeviceMac},
        {"the ledger lost in the middle", JobEnd::kMacUnavailable, Step::kNotRun, Step::kNotRun, Cause::kNone, false,
         false, RowEnd::kLedgerUnavailable},
        {"the range used up", JobEnd::kRangeExhausted, Step::kNotRun, Step::kNotRun, Cause::kNone, false, false,
         RowEnd::kRangeExhausted},
        {"an SN too long", JobEnd::kSnTooLong, Step::kNotRun, Step::kNotRun, Cause::kNone, false, false,
         RowEnd::kSnRefused},
        {"an SN on another device", JobEnd::kSnDeclined, Step::kNotRun, Step::kNotRun, Cause::kNone, false, false,
         RowEnd::kSnDeclined},
        {"status page refused", JobEnd::kStatusUnauthorized, Step::kNotRun, Step::kNotRun, Cause::kLoginRefused,
         false, false, RowEnd::kLoginRefused},
        {"nothing listens", JobEnd::kLoginFailed, Step::kNotRun, Step::kNotRun, Cause::kConnectionRefused, false,
         false, RowEnd::kUnreachable},
        {"a device of another type", JobEnd::kStatusUnread, Step::kNotRun, Step::kNotRun, Cause::kBadAnswer, false,
         false, RowEnd::kUnreachable},
        {"no login started", JobEnd::kLoginNotStarted, Step::kNotRun, Step::kNotRun, Cause::kNone, false, false,
         RowEnd::kUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        outcome.end = c.end;
        outcome.mac = c.mac;
        outcome.sn = c.sn;
        // Every case carries a Failure, even those with Cause::kNone, so the cases differ in their
        // cause rather than in whether a failure is present.
        outcome.failure = station::Failure(c.cause, "127.0.0.1:80", 5000);
        outcome.macInDoubt = c.inDoubt;
        // macSent is set in every case, including those that wrote nothing, so the macWritten
        // check shows that the written MAC comes from a succeeded MAC step and not from what was
        // sent.
        outcome.macSent = MacAddress{{0, 0x11, 0x22, 0x33, 0x44, 0x55}};
        // A default WrittenMac is enough for the kept case, whose MAC step is kNotRun and whose
        // expected end is still kKeptDeviceMac.
        if (c.kept) outcome.macKept = WrittenMac{};
        const RowResult result = ClassifyOutcome(outcome);
        // Streaming RowEndText makes a mismatch print the word that ClassifyOutcome actually
        // chose.
        EXPECT_EQ(result.end, c.expected) << RowEndText(result.end);
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.macWritten.empty(), c.mac != Step::kSucceeded);
        EXPECT_EQ(result.snWritten, c.sn == Step::kSucceeded);
        // Of all the cases, only the three unreachable ones and the unanswered MAC command may be
        // tried again; in-doubt, cancelled and refused ends may not.
        EXPECT_EQ(IsRetryable(result.end), c.expected == RowEnd::kUnreachable || c.expected == RowEnd::kTimedOut);
    }
}

}  // namespace
}  // namespace korvo::cli
