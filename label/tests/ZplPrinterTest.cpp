#include <korvo/label/ZplPrinter.h>

#include <gtest/gtest.h>

#include <korvo/devsim/printer/EmulatedPrinter.h>

namespace korvo::label {
namespace {

using devsim::EmulatedPrinter;
using devsim::PrinterFault;

TEST(ZplPrinterTest, StatusOfEachFaultIsTold) {
    EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    const PrinterAddress address{"127.0.0.1", printer.Port()};
    const struct {
        PrinterFault fault;
        PrinterState state;
    } cases[] = {
        {PrinterFault::kNone, PrinterState::kReady},       {PrinterFault::kPaperOut, PrinterState::kPaperOut},
        {PrinterFault::kHeadOpen, PrinterState::kHeadOpen}, {PrinterFault::kPaused, PrinterState::kPaused},
        {PrinterFault::kSlow, PrinterState::kReady},
    };
    printer.SetSlowness(std::chrono::milliseconds(50));
    for (const auto& c : cases) {
        printer.SetFault(c.fault);
        EXPECT_EQ(AskStatus(address).state, c.state) << devsim::PrinterFaultName(c.fault);
    }
}

TEST(ZplPrinterTest, NothingListeningIsNoAnswer) {
    uint16_t port = 0;
    {
        EmulatedPrinter gone;
        std::string error;
        ASSERT_TRUE(gone.Start("127.0.0.1", 0, &error)) << error;
        port = gone.Port();
    }
    const PrinterStatus status = AskStatus({"127.0.0.1", port});
    EXPECT_EQ(status.state, PrinterState::kNoAnswer);
    EXPECT_FALSE(status.detail.empty());
    EXPECT_EQ(SendLabel({"127.0.0.1", port}, "^XA^XZ").outcome, SendOutcome::kNotSent);
}

TEST(ZplPrinterTest, HalfAStatusOrGarbageIsNoAnswer) {
    EXPECT_EQ(ParseHostStatus("\x02" "030,0,0,0640,000,0,0,0,000,0,0,0\x03\r\n").state, PrinterState::kNoAnswer);
    EXPECT_EQ(ParseHostStatus("HTTP/1.1 400 Bad Request\r\n\r\n").state, PrinterState::kNoAnswer);
    EXPECT_EQ(ParseHostStatus("\x02" "1\x03\x02" "2\x03\x02" "3\x03").state, PrinterState::kNoAnswer);
}

TEST(ZplPrinterTest, ALabelCutMidWayIsInDoubtAndNotPrinted) {
    EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    const PrinterAddress address{"127.0.0.1", printer.Port()};
    printer.SetFault(PrinterFault::kDropMidLabel);
    EXPECT_EQ(SendLabel(address, "^XA^FDone^FS^XZ").outcome, SendOutcome::kInDoubt);
    EXPECT_EQ(printer.DroppedCount(), 1);
    printer.SetFault(PrinterFault::kNone);
    EXPECT_EQ(SendLabel(address, "^XA^FDtwo^FS^XZ").outcome, SendOutcome::kPrinted);
    EXPECT_EQ(printer.Labels(), std::vector<std::string>{"^XA^FDtwo^FS^XZ"});
}

}  // namespace
}  // namespace korvo::label
