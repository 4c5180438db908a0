// An emulated label printer on raw TCP: it answers ~HS with the three status
// lines a ZPL printer sends, keeps every whole label (^XA ... ^XZ) it printed
// for tests to read, and plays the faults a line meets: paper out, head
// open, paused (labels that arrive anyway are held and printed once the
// fault is cleared), slow (every answer late), and a connection dropped in
// the middle of a label (that label is thrown away, as a printer does with
// a format it never got the end of).
//
// Serves one connection at a time, as a printer does, on its own thread.
// Every call is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

enum class PrinterFault { kNone, kPaperOut, kHeadOpen, kPaused, kSlow, kDropMidLabel };

// "none", "paper_out", "head_open", "paused", "slow", "drop_mid_label".
const char* PrinterFaultName(PrinterFault fault);
// The fault named `name`; false when there is none by that name.
bool ParsePrinterFault(const std::string& name, PrinterFault* fault);

class EmulatedPrinter {
public:
    EmulatedPrinter();
    // Stops.
    ~EmulatedPrinter();
    EmulatedPrinter(const EmulatedPrinter&) = delete;
    EmulatedPrinter& operator=(const EmulatedPrinter&) = delete;

    // Listens on `address`:`port` (0: a free one); false with `error` set
    // when it cannot. Call once.
    bool Start(const std::string& address, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    // Stops listening and closes any connection; blocks until its thread is
    // done. Safe twice.
    void Stop();
    // Hears "status asked", "label printed", ... on the printer's thread.
    // Set before Start.
    void SetEventSink(std::function<void(const std::string& event)> sink) { m_eventSink = std::move(sink); }
    // Also writes each label printed to this folder (label-0001.zpl, ...),
    // for the devsim program. Set before Start.
    void SetLabelFolder(std::string folder) { m_labelFolder = std::move(folder); }

    // Sets the fault from now on; kNone clears it (held labels print then).
    void SetFault(PrinterFault fault);
    // How late each answer is under kSlow.
    void SetSlowness(std::chrono::milliseconds delay);

    // Every label printed so far, in order.
    std::vector<std::string> Labels() const;
    // Labels received while a fault kept them from printing.
    int HeldCount() const;
    // Connections dropped in the middle of a label.
    int DroppedCount() const;
    // Blocks until at least `count` labels are printed (true) or `wait` passed.
    bool WaitForLabels(size_t count, std::chrono::milliseconds wait) const;
    // Blocks until at least `count` labels were dropped mid-way (true) or `wait` passed.
    bool WaitForDrops(int count, std::chrono::milliseconds wait) const;
    // Blocks until at least `count` ~HS were answered (true) or `wait` passed.
    bool WaitForStatusAnswers(int count, std::chrono::milliseconds wait) const;

private:
    void Serve();
    void ServeConnection(int fd);
    std::string StatusAnswer();
    void Take(std::string label);

    int m_listenFd = -1;
    int m_wakeFd[2] = {-1, -1};  // a byte here ends Serve
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    PrinterFault m_fault = PrinterFault::kNone;
    std::chrono::milliseconds m_slowness{300};
    std::vector<std::string> m_labels;
    std::vector<std::string> m_held;
    int m_dropped = 0;
    int m_statusAnswers = 0;
    std::function<void(const std::string&)> m_eventSink;
    std::string m_labelFolder;
    std::thread m_thread;
};

}  // namespace devsim
