/*
 * Implements the TQDL framing: a 16-byte header (magic, version, kind, little-endian command,
 * status and payload length) followed by the payload. Every read or write loops over non-blocking
 * recv or send calls, and each call is preceded by WaitFor. WaitFor polls the socket and the
 * optional cancel descriptor with the deadline's remaining time. Connect makes the socket
 * non-blocking so that the connect itself can be waited on, then returns it in blocking mode.
 */
#include <korvo/tqwire/TqWire.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqwire {

const char* IoErrorText(IoError error) {
    switch (error) {
        case IoError::kNone: return "ok";
        case IoError::kTimeout: return "timed out";
        case IoError::kClosed: return "connection closed";
        case IoError::kCancelled: return "cancelled";
        case IoError::kBadMagic: return "not a TQDL frame";
        case IoError::kBadVersion: return "unsupported protocol version";
        case IoError::kBadKind: return "bad frame kind";
        case IoError::kTooLarge: return "frame too large";
        case IoError::kSystem: return "socket error";
    }
    return "unknown";
}

int Deadline::RemainingMs() const {
    // duration_cast truncates, so 2.7 ms left gives 2. Once the deadline has passed, poll gets 0
    // and still reports readiness that is already present, so data already waiting is read without
    // a wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

namespace {

// Waits for `events` on fd. EINTR restarts the wait with the time left.
IoError WaitFor(int fd, short events, Deadline deadline, int cancelFd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // With a negative cancelFd only the socket entry is polled, and the second entry is
        // ignored.
        nfds_t count = cancelFd >= 0 ? 2 : 1;
        int rc = ::poll(fds, count, deadline.RemainingMs());
        if (rc < 0) {
            if (errno == EINTR) continue;
            return IoError::kSystem;
        }
        // Cancel is checked before readiness, so it wins even when the socket is ready too. A
        // hang-up or error on the cancel end also counts as a cancel, e.g. a pipe whose write end
        // was closed.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return IoError::kCancelled;
        if (rc == 0) return IoError::kTimeout;
        // POLLNVAL means fd is not an open descriptor, so no read or write could follow.
        if (fds[0].revents & POLLNVAL) return IoError::kSystem;
        // POLLHUP/POLLERR: let the following read or write report what happened.
        return IoError::kNone;
    }
}

IoError ReadExactly(int fd, uint8_t* data, size_t size, Deadline deadline, int cancelFd) {
    size_t done = 0;
    while (done < size) {
        IoError e = WaitFor(fd, POLLIN, deadline, cancelFd);
        if (e != IoError::kNone) return e;
        // MSG_DONTWAIT keeps recv from blocking on the blocking socket Connect returns. A
        // readiness that yields nothing gives EAGAIN and goes back to the poll.
        ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return IoError::kClosed;
        } else if (errno == ECONNRESET || errno == EPIPE) {
            return IoError::kClosed;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return IoError::kSystem;
        }
    }
    return IoError::kNone;
}

}  // namespace

IoError Connect(const std::string& ip, uint16_t port, Deadline deadline, int cancelFd, int* fd) {
    *fd = -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Port 0 and any text that inet_pton does not accept as an IPv4 address are rejected before a
    // socket is made.
    if (port == 0 || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return IoError::kSystem;

    // The socket is non-blocking, so connect returns EINPROGRESS and the wait can honour the
    // deadline and the cancel descriptor.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return IoError::kSystem;
    IoError result = IoError::kNone;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            // A refusal reported at once maps to kClosed, the same as a refusal found after the
            // wait.
            result = (errno == ECONNREFUSED) ? IoError::kClosed : IoError::kSystem;
        } else {
            result = WaitFor(s, POLLOUT, deadline, cancelFd);
            if (result == IoError::kNone) {
                int err = 0;
                socklen_t len = sizeof err;
                // After POLLOUT, SO_ERROR holds the result of the pending connect; a non-zero
                // value means it failed.
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                    result = (err == ECONNREFUSED) ? IoError::kClosed : IoError::kSystem;
            }
        }
    }
    if (result != IoError::kNone) {
        ::close(s);
        return result;
    }
    // The socket goes back to blocking mode; reads and writes still pass MSG_DONTWAIT.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *fd = s;
    return IoError::kNone;
}

IoError WaitReadable(int fd, Deadline deadline, int cancelFd) {
    return WaitFor(fd, POLLIN, deadline, cancelFd);
}

IoError Pause(Deadline deadline, int cancelFd) {
    for (;;) {
        pollfd p{cancelFd, POLLIN, 0};
        // With no cancel descriptor, polling zero entries is a plain sleep for the remaining time,
        // and the result is always kTimeout.
        int rc = ::poll(&p, cancelFd >= 0 ? 1 : 0, deadline.RemainingMs());
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0 ? IoError::kCancelled : IoError::kTimeout;
    }
}

std::vector<uint8_t> EncodeHeader(Kind kind, uint16_t command, uint16_t status, uint32_t length) {
    // Bytes 10 and 11 stay zero; the length goes at offset 12.
    std::vector<uint8_t> h(kHeaderSize, 0);
    std::memcpy(h.data(), kMagic, 4);
    h[4] = kVersion;
    h[5] = static_cast<uint8_t>(kind);
    PutU16(&h[6], command);
    PutU16(&h[8], status);
    PutU32(&h[12], length);
    return h;
}

IoError ReadFrame(int fd, Frame* out, uint32_t maxPayload, Deadline deadline, int cancelFd) {
    uint8_t h[kHeaderSize];
    IoError e = ReadExactly(fd, h, sizeof h, deadline, cancelFd);
    if (e != IoError::kNone) return e;
    if (std::memcmp(h, kMagic, 4) != 0) return IoError::kBadMagic;
    if (h[4] != kVersion) return IoError::kBadVersion;
    if (h[5] > static_cast<uint8_t>(Kind::kPush)) return IoError::kBadKind;
    out->kind = static_cast<Kind>(h[5]);
    out->command = GetU16(&h[6]);
    out->status = GetU16(&h[8]);
    uint32_t length = GetU32(&h[12]);
    // The payload is cleared before the length check, so on kTooLarge it is empty while kind,
    // command and status are already filled. The unread payload bytes stay in the stream.
    out->payload.clear();
    if (length > maxPayload) return IoError::kTooLarge;
    // The allocation is bounded by maxPayload, so a hostile length cannot exceed the caller's
    // bound.
    out->payload.resize(length);
    return ReadExactly(fd, out->payload.data(), length, deadline, cancelFd);
}

IoError WriteAll(int fd, const void* data, size_t size, Deadline deadline, int cancelFd) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        IoError e = WaitFor(fd, POLLOUT, deadline, cancelFd);
        if (e != IoError::kNone) return e;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. A return of 0
        // just loops back to the wait.
        ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            return IoError::kClosed;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return IoError::kSystem;
        }
    }
    return IoError::kNone;
}

IoError WriteFrame(int fd, const Frame& frame, Deadline deadline, int cancelFd) {
    std::vector<uint8_t> bytes = EncodeHeader(frame.kind, frame.command, frame.status,
                                              static_cast<uint32_t>(frame.payload.size()));
    // Header and payload are joined into one buffer so that a single WriteAll loop sends them
    // under one deadline.
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return WriteAll(fd, bytes.data(), bytes.size(), deadline, cancelFd);
}

void SetFieldText(void* field, size_t width, const std::string& text) {
    if (width == 0) return;
    char* p = static_cast<char*>(field);
    std::memset(p, 0, width);
    // At most width - 1 bytes are copied, so the field always ends in NUL: width 4 with "abcdef"
    // holds "abc" and a NUL.
    std::memcpy(p, text.data(), text.size() < width ? text.size() : width - 1);
}

}  // namespace tqwire
