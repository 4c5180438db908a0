/*
 * Start binds a listening socket, opens a wake pipe and runs Serve on its own thread. Serve
 * accepts one connection at a time and hands it to ServeConnection, which buffers the bytes,
 * answers each ~HS through StatusAnswer and passes each complete ^XA...^XZ to Take. Take prints or
 * holds the label according to the current fault. The fault, the labels, the held labels and the
 * counters are shared under m_mutex, and m_changed wakes the WaitFor callers. Stop writes to the
 * pipe, which both poll loops watch, then joins the thread and closes every descriptor.
 */
#include <korvo/devsim/printer/EmulatedPrinter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {
namespace {

struct FaultName {
    PrinterFault fault;
    const char* name;
};
// The one table behind both the name lookup and the parse, so the two cannot disagree.
constexpr FaultName kFaultNames[] = {
    {PrinterFault::kNone, "none"},           {PrinterFault::kPaperOut, "paper_out"},
    {PrinterFault::kHeadOpen, "head_open"},  {PrinterFault::kPaused, "paused"},
    {PrinterFault::kSlow, "slow"},           {PrinterFault::kDropMidLabel, "drop_mid_label"},
};

// Only these three faults hold labels back; under kSlow and kDropMidLabel a label that arrives
// whole still prints.
bool KeepsFromPrinting(PrinterFault fault) {
    return fault == PrinterFault::kPaperOut || fault == PrinterFault::kHeadOpen || fault == PrinterFault::kPaused;
}

// Loops because send may write only part of the data. It gives up silently when the peer has gone
// or errors (n <= 0). MSG_NOSIGNAL turns a write to a closed connection into an error return
// instead of SIGPIPE.
void SendAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

const char* PrinterFaultName(PrinterFault fault) {
    for (const auto& entry : kFaultNames) {
        if (entry.fault == fault) return entry.name;
    }
    // A value missing from the table reads as "none".
    return "none";
}

// The match is exact and case-sensitive; on false, *fault is left unchanged.
bool ParsePrinterFault(const std::string& name, PrinterFault* fault) {
    for (const auto& entry : kFaultNames) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

EmulatedPrinter::EmulatedPrinter() = default;

EmulatedPrinter::~EmulatedPrinter() { Stop(); }

// The byte wakes whichever poll the thread is blocked in, so join returns. The thread is only
// joinable after a successful Start. Each descriptor is then set to -1, which makes a second Stop,
// or the destructor's, do nothing more.
void EmulatedPrinter::Stop() {
    if (m_thread.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd[1], &stop, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listenFd, &m_wakeFd[0], &m_wakeFd[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// With port 0 the kernel picks the port, and getsockname reads the real one back into m_port.
// SO_REUSEADDR lets a restarted printer rebind a port still in TIME_WAIT. Descriptors opened
// before a failure stay recorded and are closed by Stop.
bool EmulatedPrinter::Start(const std::string& address, uint16_t port, std::string* error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(m_listenFd, 16) != 0 || ::pipe2(m_wakeFd, O_CLOEXEC) != 0) {
        *error = std::string("the printer cannot listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t size = sizeof where;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&where), &size);
    m_port = ntohs(where.sin_port);
    // The thread starts last, after m_port is set, so Port() is correct as soon as Start returns
    // true.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

// Moving to any fault that does not hold labels moves the held labels into the printed list in
// arrival order. The notify wakes WaitForLabels.
void EmulatedPrinter::SetFault(PrinterFault fault) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    if (!KeepsFromPrinting(fault)) {
        for (auto& label : m_held) m_labels.push_back(std::move(label));
        m_held.clear();
    }
    m_changed.notify_all();
}

void EmulatedPrinter::SetSlowness(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_slowness = delay;
}

std::vector<std::string> EmulatedPrinter::Labels() const {
    std::lock_guard lock(m_mutex);
    return m_labels;
}

int EmulatedPrinter::HeldCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_held.size());
}

int EmulatedPrinter::DroppedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

// wait_for with a predicate returns at once if the count is already reached, and on timeout it
// returns the predicate's own result.
bool EmulatedPrinter::WaitForLabels(size_t count, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return m_labels.size() >= count; });
}

bool EmulatedPrinter::WaitForDrops(int count, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return m_dropped >= count; });
}

bool EmulatedPrinter::WaitForStatusAnswers(int count, std::chrono::milliseconds wait) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return m_statusAnswers >= count; });
}

// poll with no timeout blocks until a client connects or the wake byte arrives. EINTR is retried,
// and any other poll error ends the thread. Because one connection is served inline, other clients
// wait in the backlog of 16.
void EmulatedPrinter::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake check comes before accept, so a stop wins over a client that is waiting.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ServeConnection(fd);
        ::close(fd);
    }
}

// The fault is read and the lock released before sleeping, so SetFault, Labels and the WaitFor
// calls are not blocked while a slow answer waits.
std::string EmulatedPrinter::StatusAnswer() {
    std::chrono::milliseconds delay{0};
    PrinterFault fault;
    {
        std::lock_guard lock(m_mutex);
        fault = m_fault;
        if (fault == PrinterFault::kSlow) delay = m_slowness;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);  // the fault itself: a slow printer
    const char paperOut = fault == PrinterFault::kPaperOut ? '1' : '0';
    const char paused = fault == PrinterFault::kPaused ? '1' : '0';
    const char headUp = fault == PrinterFault::kHeadOpen ? '1' : '0';
    std::string answer;
    // Each line is framed by 0x02 and 0x03, then CRLF. Paper out is the second field of the first
    // line and paused the third; head up is the third field of the second line. Under kPaperOut
    // the answer starts "\x02" "030,1,0,".
    answer += "\x02" "030,"; answer += paperOut; answer += ','; answer += paused;
    answer += ",0640,000,0,0,0,000,0,0,0\x03\r\n";
    answer += "\x02" "000,0,"; answer += headUp; answer += ",0,0,2,4,0,00000000,1,000\x03\r\n";
    answer += "\x02" "1234,0\x03\r\n";
    return answer;
}

// The hold-or-print decision is made under the lock. `count` is the number printed, so the third
// label printed is written as label-0003.zpl. The file write and the event happen outside the
// lock, and a held label gets no file.
void EmulatedPrinter::Take(std::string label) {
    bool printed = false;
    size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        if (KeepsFromPrinting(m_fault)) {
            m_held.push_back(label);
        } else {
            m_labels.push_back(label);
            printed = true;
        }
        count = m_labels.size();
        m_changed.notify_all();
    }
    if (printed && !m_labelFolder.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/label-%04zu.zpl", count);
        std::ofstream(m_labelFolder + name, std::ios::binary) << label;
    }
    if (m_eventSink) m_eventSink(printed ? "label printed" : "label held");
}

// The inner loop consumes whole commands in the order they came: whichever of ~HS and ^XA appears
// first is handled first. So "^XA^FDa^XZ~HS" prints the label, then answers the status. A partial
// label stays in `input` until more bytes arrive.
void EmulatedPrinter::ServeConnection(int fd) {
    std::string input;
    char buffer[4096];
    for (;;) {
        // Everything whole so far, in the order it came.
        for (;;) {
            const size_t status = input.find("~HS");
            const size_t start = input.find("^XA");
            if (status != std::string::npos && (start == std::string::npos || status < start)) {
                // Erases through the "~HS", together with anything before it.
                input.erase(0, status + 3);
                SendAll(fd, StatusAnswer());
                if (m_eventSink) m_eventSink("status asked");
                // The counter rises only after the answer was sent, so a WaitForStatusAnswers that
                // returns true means the answer has already gone out.
                std::lock_guard lock(m_mutex);
                ++m_statusAnswers;
                m_changed.notify_all();
                continue;
            }
            if (start == std::string::npos) break;
            // The fault is checked as soon as ^XA is seen, even if ^XZ has already arrived, so
            // under kDropMidLabel no label on this connection is ever taken.
            bool drop = false;
            {
                std::lock_guard lock(m_mutex);
                drop = m_fault == PrinterFault::kDropMidLabel;
            }
            if (drop) {
                // The label has begun and will never end here.
                ::shutdown(fd, SHUT_RDWR);
                if (m_eventSink) m_eventSink("connection dropped mid-label");
                std::lock_guard lock(m_mutex);
                ++m_dropped;
                m_changed.notify_all();
                return;
            }
            // The search starts at ^XA, so a stray ^XZ before it cannot end the label.
            const size_t end = input.find("^XZ", start);
            if (end == std::string::npos) break;
            // end + 3 keeps the closing "^XZ": for "^XA^FDa^XZ", start is 0 and end is 7, which
            // gives all 10 characters.
            Take(input.substr(start, end + 3 - start));
            input.erase(0, end + 3);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake byte is never read, so the pipe stays readable and Serve's own poll also sees
        // it and returns.
        if (fds[1].revents != 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // When the client closes (0), a partial label left in `input` is discarded without
        // counting as a drop.
        if (n <= 0) return;
        input.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace devsim
