/*
 * Talks to a ZPL printer over TCP. Connection wraps a non-blocking IPv4 socket whose connect, each
 * write stall and each read wait at most the address's wait, through poll. ~HS answers are split
 * into STX ... ETX frames, and three frames make one status, read by ParseHostStatus. AskStatus
 * and SendLabel use a Connection for one exchange; PrinterLink keeps one across calls and drops it
 * when an answer comes back incomplete. SendGroup counts the labels taken by how many whole
 * three-frame answers came back.
 */
#include <korvo/label/ZplPrinter.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvo::label {
namespace {

// The host status query, sent alone or after each label; its answer marks everything before it as
// read.
constexpr char kStatusRequest[] = "~HS";

}  // namespace

// One connection, closed when it goes out of scope.
class Connection {
public:
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Empty on success, else why not.
    std::string Open(const PrinterAddress& printer) {
        // Only IPv4 addresses are asked for, and only the first result is tried.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(printer.port);
        if (getaddrinfo(printer.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
            return "the printer's address " + printer.host + " cannot be resolved";
        }
        // Non-blocking, so connect and send can be bounded with poll; CLOEXEC keeps the socket out
        // of child processes.
        m_fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int rc = m_fd < 0 ? -1 : ::connect(m_fd, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
        if (m_fd < 0) return std::strerror(errno);
        // EINPROGRESS is the usual result of a non-blocking connect; completion is then checked
        // with POLLOUT and SO_ERROR.
        if (rc != 0 && errno != EINPROGRESS) return std::strerror(errno);
        if (rc != 0) {
            if (!WaitFor(POLLOUT, printer.wait)) return "no connection within the wait";
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) return std::strerror(error);
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return {};
    }
    bool WriteAll(std::string_view data, std::chrono::milliseconds wait) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the program.
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // The wait applies to each stall of the send buffer, not to the whole write, so a
                // long write may take longer than `wait` in all.
                if (!WaitFor(POLLOUT, wait)) return false;
            } else {
                return false;
            }
        }
        return true;
    }
    // Reads until `whole` says the answer is complete, the peer closes, or a
    // read waits longer than `wait`.
    template <typename Whole>
    std::string ReadUntil(Whole whole, std::chrono::milliseconds wait) {
        std::string answer;
        char buffer[512];
        while (!whole(answer)) {
            // A poll timeout ends the read with what has arrived so far; the caller decides
            // whether it is whole.
            if (!WaitFor(POLLIN, wait)) break;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Acknowledged at once: a printer that answers label after label
            // in small writes (Nagle's rule) holds each answer until the one
            // before is acknowledged, and a delayed acknowledgement would
            // stall every label of a group by tens of milliseconds.
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            if (n > 0) answer.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else if (!(n < 0 && errno == EAGAIN)) break;
        }
        return answer;
    }

private:
    bool WaitFor(short events, std::chrono::milliseconds wait) {
        pollfd p{m_fd, events, 0};
        for (;;) {
            // An interrupted poll restarts with the full wait. Errors and hang-ups also make poll
            // return above 0, so the following recv or getsockopt reports them.
            const int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
            if (rc < 0 && errno == EINTR) continue;
            return rc > 0;
        }
    }
    // -1 until Open makes the socket; the destructor closes only a real one.
    int m_fd = -1;
};

namespace {

// The frames STX ... ETX of an answer.
std::vector<std::string_view> Frames(std::string_view answer) {
    std::vector<std::string_view> frames;
    for (;;) {
        // Bytes outside frames are skipped and an unfinished frame at the end is not counted:
        // "\x02a,b\x03\x02c" yields the one frame "a,b".
        const size_t start = answer.find('\x02');
        if (start == std::string_view::npos) break;
        const size_t end = answer.find('\x03', start + 1);
        if (end == std::string_view::npos) break;
        frames.push_back(answer.substr(start + 1, end - start - 1));
        answer.remove_prefix(end + 1);
    }
    return frames;
}

std::vector<std::string_view> Fields(std::string_view frame) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = frame.find(',');
        // When no comma is left, substr takes the rest: "a,,b" gives "a", "" and "b", and an empty
        // frame gives one empty field.
        fields.push_back(frame.substr(0, comma));
        if (comma == std::string_view::npos) break;
        frame.remove_prefix(comma + 1);
    }
    return fields;
}

// Three frames make a whole answer to ~HS.
bool WholeStatus(const std::string& answer) { return Frames(answer).size() >= 3; }

}  // namespace

std::string_view PrinterStateText(PrinterState state) {
    switch (state) {
        case PrinterState::kReady: return "ready";
        case PrinterState::kPaperOut: return "paper out";
        case PrinterState::kHeadOpen: return "head open";
        case PrinterState::kPaused: return "paused";
        case PrinterState::kNoAnswer: return "no answer";
    }
    // Reached only for a value outside the enum.
    return "no answer";
}

PrinterStatus ParseHostStatus(std::string_view answer) {
    const auto frames = Frames(answer);
    if (frames.size() < 3) return {PrinterState::kNoAnswer, "the printer's status was not whole"};
    const auto first = Fields(frames[0]);
    const auto second = Fields(frames[1]);
    // Both frames need at least three fields, since index 2 is read from each; the third frame is
    // not looked at.
    if (first.size() < 3 || second.size() < 3) return {PrinterState::kNoAnswer, "the printer's status was not understood"};
    // The checks run in order, so paper out wins over head open, and head open over paused.
    if (first[1] == "1") return {PrinterState::kPaperOut, {}};
    if (second[2] == "1") return {PrinterState::kHeadOpen, {}};
    if (first[2] == "1") return {PrinterState::kPaused, {}};
    return {PrinterState::kReady, {}};
}

PrinterStatus AskStatus(const PrinterAddress& printer) {
    Connection connection;
    if (std::string why = connection.Open(printer); !why.empty()) return {PrinterState::kNoAnswer, why};
    // kStatusRequest converts to a string_view without its terminating NUL.
    if (!connection.WriteAll(kStatusRequest, printer.wait)) return {PrinterState::kNoAnswer, "the request was not taken"};
    const std::string answer = connection.ReadUntil(WholeStatus, printer.wait);
    return ParseHostStatus(answer);
}

SendResult SendLabel(const PrinterAddress& printer, std::string_view zpl) {
    Connection connection;
    if (std::string why = connection.Open(printer); !why.empty()) return {SendOutcome::kNotSent, why};
    std::string data(zpl);
    data += kStatusRequest;
    if (!connection.WriteAll(data, printer.wait)) {
        return {SendOutcome::kInDoubt, "the connection broke while the label was sent"};
    }
    const std::string answer = connection.ReadUntil(WholeStatus, printer.wait);
    // The answer's contents are not parsed: a whole status after the label is enough to count it
    // printed.
    if (!WholeStatus(answer)) return {SendOutcome::kInDoubt, "the printer did not answer after the label"};
    return {SendOutcome::kPrinted, {}};
}

}  // namespace korvo::label

namespace korvo::label {

PrinterLink::PrinterLink(PrinterAddress printer) : m_printer(std::move(printer)) {}

PrinterLink::~PrinterLink() = default;

PrinterStatus PrinterLink::AskStatus() {
    // The connection opens on first use; a failed open leaves m_connection null, so the next call
    // tries again.
    if (!m_connection) {
        auto connection = std::make_unique<Connection>();
        if (std::string why = connection->Open(m_printer); !why.empty()) return {PrinterState::kNoAnswer, why};
        m_connection = std::move(connection);
    }
    // This default stands when the write fails.
    PrinterStatus status = {PrinterState::kNoAnswer, "the request was not taken"};
    if (m_connection->WriteAll(kStatusRequest, m_printer.wait)) {
        status = ParseHostStatus(m_connection->ReadUntil(WholeStatus, m_printer.wait));
    }
    // An answer not whole leaves the stream out of step: start afresh.
    if (status.state == PrinterState::kNoAnswer) m_connection.reset();
    return status;
}

GroupResult PrinterLink::SendGroup(const std::vector<std::string_view>& zpls) {
    GroupResult result;
    if (!m_connection) {
        result.detail = "the connection to the printer was closed";
        return result;
    }
    std::string data;
    // Two labels L1 and L2 go out as one write of "L1~HSL2~HS".
    for (std::string_view zpl : zpls) {
        data += zpl;
        data += kStatusRequest;
    }
    const bool written = m_connection->WriteAll(data, m_printer.wait);
    // Read what came back even after a broken write: labels answered for
    // before the break were taken.
    const size_t wanted = zpls.size() * 3;
    const std::string answer =
        m_connection->ReadUntil([wanted](const std::string& got) { return Frames(got).size() >= wanted; },
                                m_printer.wait);
    const auto frames = Frames(answer);
    // A partial answer counts down to whole ones: five of six frames give one label taken; extra
    // frames are ignored by the min.
    result.taken = std::min(zpls.size(), frames.size() / 3);
    if (result.taken > 0) {
        // The last whole answer: three frames from the start of its own.
        size_t start = 0;
        // Skips 3 × (taken − 1) ETX bytes to reach the start of the last whole answer: with two
        // taken, the third ETX ends the first answer.
        for (size_t k = 0; k < (result.taken - 1) * 3; ++k) start = answer.find('\x03', start) + 1;
        // With nothing taken, lastStatus keeps its default, kNoAnswer.
        result.lastStatus = ParseHostStatus(std::string_view(answer).substr(start));
    }
    if (result.taken < zpls.size()) {
        result.detail = written ? "the printer did not answer after the label"
                                : "the connection broke while the label was sent";
        // Dropping the connection makes the next AskStatus reconnect, so a late answer cannot be
        // read as the answer to a later request.
        m_connection.reset();
    }
    return result;
}

}  // namespace korvo::label
