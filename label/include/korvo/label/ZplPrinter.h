// A label printer on raw TCP (port 9100): asking its status with ~HS and
// sending it a label.
//
// Every call blocks for at most the given wait per step (connect, each
// read). AskStatus and SendLabel open a connection of their own and close it
// before they return; a PrinterLink keeps one for a run of labels.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class Connection;

struct GroupResult {
    // How many labels, from the first, the printer answered for: those are
    // taken. The rest were sent, in part or whole, and are in doubt.
    size_t taken = 0;
    std::string detail;      // why the rest were not answered for
    PrinterStatus lastStatus;  // the printer's answer after the last label taken
};

// One connection to a printer, opened on first use and kept for the labels
// that follow, so that a run of labels costs one connection and one round
// trip per group rather than two connections per label. Closed on any fault
// and by the destructor. One thread at a time.
class PrinterLink {
public:
    explicit PrinterLink(PrinterAddress printer);
    ~PrinterLink();
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // Asks the printer's status (~HS), connecting first when needed.
    PrinterStatus AskStatus();
    // Sends `zpls` each followed by ~HS in one write, then reads the answers:
    // a printer reads its input in order, so the k-th answer proves it read
    // the k-th label whole. Call only after AskStatus told kReady on this
    // link, or after a group whose lastStatus was kReady. A fault closes
    // the link (labels not answered for are in doubt).
    GroupResult SendGroup(const std::vector<std::string_view>& zpls);
    bool Open() const { return m_connection != nullptr; }

private:
    const PrinterAddress m_printer;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace korvo::label
