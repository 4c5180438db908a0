/*
 * Tests the ZPL printer client against an emulated printer on loopback and against a test printer
 * that cuts the stream. It covers the state told for each fault, the answer when nothing listens
 * and the parsing of broken status replies. It also covers a label dropped mid-way and groups of
 * labels sent through one `PrinterLink`. Tests that need a printer start it on port 0 and address
 * it by the port it reports, so tests never clash over a fixed port.
 */
#include <korvo/label/ZplPrinter.h>

#include <gtest/gtest.h>

#include <korvo/devsim/printer/EmulatedPrinter.h>

#include "CutPrinter.h"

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
    // Only the kSlow case feels this delay, and it still expects kReady, so `AskStatus` must wait
    // out a 50 ms slower answer.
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
    // A printer that does not answer must still come with a reason for the operator.
    EXPECT_FALSE(status.detail.empty());
    // Nothing reached a printer, so the label is known unsent rather than in doubt.
    EXPECT_EQ(SendLabel({"127.0.0.1", port}, "^XA^XZ").outcome, SendOutcome::kNotSent);
}

TEST(ZplPrinterTest, HalfAStatusOrGarbageIsNoAnswer) {
    // Each reply parses to kNoAnswer rather than to a guessed state: a short framed status, an
    // unrelated HTTP reply and a run of tiny framed fields.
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
    // The connection drops during the label, so the client cannot tell whether it printed.
    EXPECT_EQ(SendLabel(address, "^XA^FDone^FS^XZ").outcome, SendOutcome::kInDoubt);
    // The printer counts the drop after it closed: wait for it, not race it.
    EXPECT_TRUE(printer.WaitForDrops(1, std::chrono::seconds(20)));
    EXPECT_EQ(printer.DroppedCount(), 1);
    // Clearing the fault shows that the same printer prints again after a drop.
    printer.SetFault(PrinterFault::kNone);
    EXPECT_EQ(SendLabel(address, "^XA^FDtwo^FS^XZ").outcome, SendOutcome::kPrinted);
    // Only the second label is recorded, so the dropped one never counted as printed.
    EXPECT_EQ(printer.Labels(), std::vector<std::string>{"^XA^FDtwo^FS^XZ"});
}

// One link carries group after group; each label is answered for in order.
TEST(ZplPrinterTest, ALinkSendsGroupsOnOneConnection) {
    EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    PrinterLink link({"127.0.0.1", printer.Port()});
    ASSERT_EQ(link.AskStatus().state, PrinterState::kReady);
    const GroupResult first = link.SendGroup({"^XA^FDone^FS^XZ", "^XA^FDtwo^FS^XZ"});
    EXPECT_EQ(first.taken, 2u);
    EXPECT_EQ(first.lastStatus.state, PrinterState::kReady);
    // After a complete group the link must still be usable for the next group.
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(link.SendGroup({"^XA^FDthree^FS^XZ"}).taken, 1u);
    EXPECT_EQ(printer.Labels(), (std::vector<std::string>{"^XA^FDone^FS^XZ", "^XA^FDtwo^FS^XZ", "^XA^FDthree^FS^XZ"}));
}

// A group cut after its second label: two taken, the rest told not taken,
// and the link closed so that nothing more goes down a broken stream.
TEST(ZplPrinterTest, AGroupCutMidWayTakesOnlyTheLabelsAnsweredFor) {
    testing::CutPrinter printer(2);
    // Port 0 means the cut printer could not listen.
    ASSERT_NE(printer.Port(), 0);
    PrinterLink link({"127.0.0.1", printer.Port()});
    ASSERT_EQ(link.AskStatus().state, PrinterState::kReady);
    const GroupResult sent = link.SendGroup({"^XA^FD1^FS^XZ", "^XA^FD2^FS^XZ", "^XA^FD3^FS^XZ", "^XA^FD4^FS^XZ"});
    EXPECT_EQ(sent.taken, 2u);
    EXPECT_FALSE(sent.detail.empty());
    // Unlike after a complete group, the link is no longer usable here.
    EXPECT_FALSE(link.Open());
    EXPECT_EQ(printer.Labels(), (std::vector<std::string>{"^XA^FD1^FS^XZ", "^XA^FD2^FS^XZ"}));
}

}  // namespace
}  // namespace korvo::label
