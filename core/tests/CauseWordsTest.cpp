/*
 * Checks that DescribeFault gives words in both languages for each cause, naming the device
 * address where the cause needs it, and that Result and Status hold either a value or a Fault.
 */
#include <gtest/gtest.h>

#include <korvo/core/CauseWords.h>
#include <korvo/core/Result.h>

namespace korvo {
namespace {

// A cause added without its row in the table would reach the operator as an
// empty line.
TEST(CauseWords, EveryCauseHasWordsInBothLanguagesThatNameTheDevice) {
    // The loop walks the enum values from kConnectionRefused up to kOther, which is left out
    // because its words are the fault's own text, checked below.
    for (int c = static_cast<int>(Cause::kConnectionRefused); c < static_cast<int>(Cause::kOther); ++c) {
        const Cause cause = static_cast<Cause>(c);
        if (cause == Cause::kRefusedMac || cause == Cause::kRefusedSn || cause == Cause::kCancelled ||
            cause == Cause::kLoginRefused || cause == Cause::kMacNotHeld || cause == Cause::kSnNotHeld) {
            // Said of the device the line is about already.
            const Words words = DescribeFault(Fault{cause, "10.0.0.9:80"});
            EXPECT_FALSE(words.zh.empty()) << c;
            EXPECT_FALSE(words.en.empty()) << c;
            continue;
        }
        // The third field is the wait in milliseconds: 1500 is written as 1.5 s.
        const Words words = DescribeFault(Fault{cause, "10.0.0.9:80", 1500});
        EXPECT_NE(words.zh.find("10.0.0.9:80"), std::string::npos) << c << " " << words.zh;
        EXPECT_NE(words.en.find("10.0.0.9:80"), std::string::npos) << c << " " << words.en;
    }
    EXPECT_EQ(DescribeFault(Fault{Cause::kNoAnswer, "10.0.0.9:80", 1500}).en, "no answer from 10.0.0.9:80 within 1.5 s");
    EXPECT_EQ(DescribeFault(Fault::NotHeld(Cause::kSnNotHeld, "x", "SN-0001", "")).en,
              "sent SN SN-0001, the device holds nothing");
    EXPECT_EQ(DescribeFault(Fault{Cause::kOther, "x", 0, "the disk is full at x"}).zh, "the disk is full at x");
    // A default Fault has no words at all.
    EXPECT_TRUE(DescribeFault(Fault{}).en.empty());
}

TEST(Result, HoldsAValueOrTheFaultThatSaysWhyNot) {
    const Result<int> value = 7;
    ASSERT_TRUE(value.Ok());
    EXPECT_EQ(value.Value(), 7);
    const Result<int> fault = Fault{Cause::kNoAnswer, "x", 3000};
    // A Result holding a Fault converts to false.
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.Error().waitMs, 3000);
    // A default-constructed Status is Ok.
    const Status done;
    EXPECT_TRUE(done.Ok());
    const Status failed = Fault{Cause::kRefusedMac, "x"};
    EXPECT_EQ(failed.Error().cause, Cause::kRefusedMac);
}

}  // namespace
}  // namespace korvo
