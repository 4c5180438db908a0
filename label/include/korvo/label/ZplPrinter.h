// A label printer on raw TCP (port 9100): asking its status with ~HS and
// sending it a label.
//
// Both calls block for at most the given wait per step (connect, each
// read); they open a connection of their own and close it before they
// return. Any thread; no state is kept between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::label {

enum class PrinterState {
    kReady,
    kPaperOut,
    kHeadOpen,
    kPaused,
    kNoAnswer,  // nothing listens, or no whole status came back in time
};

// The operator's words for a state ("paper out", ...).
std::string_view PrinterStateText(PrinterState state);

struct PrinterStatus {
    PrinterState state = PrinterState::kNoAnswer;
    std::string detail;  // for kNoAnswer: why (refused, timed out, closed)
};

struct PrinterAddress {
    std::string host;  // an IPv4 address or a host name
    uint16_t port = 9100;
    std::chrono::milliseconds wait{3000};
};

// Reads the three lines a printer answers to ~HS. Paper out and paused come
// from the first line, head open from the second; more than one at once is
// told in that order (paper out first).
PrinterStatus ParseHostStatus(std::string_view answer);

// Asks the printer's status.
PrinterStatus AskStatus(const PrinterAddress& printer);

enum class SendOutcome {
    kPrinted,     // the printer took the whole label and answered after it
    kNotSent,     // no connection: the printer cannot have it
    kInDoubt,     // the connection broke after sending began: it may or may not print
};

struct SendResult {
    SendOutcome outcome = SendOutcome::kNotSent;
    std::string detail;
};

// Sends `zpl` followed by ~HS on one connection, and counts the label as
// taken only once the status after it came back: a printer reads its input
// in order, so its answer proves it read the whole label before it. A
// connection that breaks before that answer leaves the label in doubt.
SendResult SendLabel(const PrinterAddress& printer, std::string_view zpl);

}  // namespace korvo::label
