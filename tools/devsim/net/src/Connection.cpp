#include <korvo/devsim/net/Connection.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace devsim {

namespace {

// Reads of one readiness event: enough for any request, few enough that one
// flooding peer does not starve the loop's other connections.
constexpr int kReadsPerEvent = 4;
constexpr size_t kReadChunk = 64 * 1024;
// Unsent bytes past which nothing more is read: a client that pipelines
// requests and never reads the answers must not make the device buffer
// them without end. One preview picture passes it on its own, which only
// means the next request waits until the picture has left.
constexpr size_t kMaxUnsent = 256 * 1024;

// Keeps a count of nested callbacks, so that an end asked for inside one
// waits until the outermost returns.
class CallbackScope {
public:
    explicit CallbackScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~CallbackScope() { --m_depth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    int& m_depth;
};

}  // namespace

Connection::Connection(EventLoop& loop, int fd, std::unique_ptr<Session> session, FinishHandler finished)
    : m_loop(loop), m_fd(fd), m_session(std::move(session)), m_finished(std::move(finished)) {}

Connection::~Connection() {
    if (m_fd >= 0) ::close(m_fd);
}

void Connection::Begin() {
    m_interest = EPOLLIN;
    m_id = m_loop.Watch(m_fd, m_interest, shared_from_this());
    if (m_id == 0) {
        m_aborting = true;
    } else {
        CallbackScope scope(m_inCallback);
        m_session->OnOpen(*this);
    }
    Settle();
}

void Connection::Send(std::string_view bytes) {
    if (m_done || m_aborting || bytes.empty()) return;
    if (PendingOutput() == 0) {
        m_output.clear();
        m_outputSent = 0;
        // The common case: the socket takes it all and nothing is copied.
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Abort();
            return;
        }
        if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
        if (bytes.empty()) return;
        m_writeDeadline = std::chrono::steady_clock::now() + m_writeTimeout;
    }
    m_output.append(bytes);
    if (m_inCallback == 0) Settle();
}

void Connection::Flush() {
    while (PendingOutput() > 0) {
        ssize_t n = ::send(m_fd, m_output.data() + m_outputSent, PendingOutput(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_outputSent += static_cast<size_t>(n);
            m_writeDeadline = std::chrono::steady_clock::now() + m_writeTimeout;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        Abort();
        return;
    }
    m_output.clear();
    m_outputSent = 0;
    m_writeDeadline = kNever;
    if (!m_closing) m_session->OnDrained(*this);
}

void Connection::Read() {
    thread_local std::string chunk(kReadChunk, '\0');
    bool arrived = false;
    for (int i = 0; i < kReadsPerEvent; ++i) {
        ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            m_input.append(chunk.data(), static_cast<size_t>(n));
            arrived = true;
            if (static_cast<size_t>(n) < chunk.size()) break;  // the socket is empty now
            continue;
        }
        if (n == 0) {
            m_peerClosed = true;
            arrived = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A reset: nothing can be sent any more either.
            Abort();
            return;
        }
        break;
    }
    if (arrived) m_session->OnInput(*this);
}

void Connection::OnEvents(uint32_t events) {
    if (m_done) return;
    {
        CallbackScope scope(m_inCallback);
        const bool broken = (events & (EPOLLHUP | EPOLLERR)) != 0;
        if ((events & EPOLLOUT) != 0 || (broken && PendingOutput() > 0)) Flush();
        if (Reading()) {
            if ((events & EPOLLIN) != 0 || broken) Read();
        } else if (broken) {
            // epoll reports a hang-up whatever was asked for: a socket that
            // nothing reads any more would wake the loop again and again.
            Abort();
        }
    }
    Settle();
}

void Connection::OnDeadline() {
    if (m_done) return;
    m_deadlineSet = kNever;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (m_writeDeadline <= now) {
        Abort();  // the peer takes nothing: it is gone or hostile
        return;
    }
    if (m_wake <= now) {
        m_wake = kNever;
        CallbackScope scope(m_inCallback);
        m_session->OnWake(*this);
    }
    Settle();
}

void Connection::OnDropped() {
    m_id = 0;  // the loop has let go already
    Abort();
}

void Connection::PauseReading(bool paused) {
    m_paused = paused;
    if (m_inCallback == 0) Settle();
}

void Connection::WakeAt(SteadyTime when) {
    m_wake = when;
    if (m_inCallback == 0) Settle();
}

void Connection::Close() {
    m_closing = true;
    if (m_inCallback == 0) Settle();
}

void Connection::Abort() {
    m_aborting = true;
    if (m_inCallback == 0) Settle();
}

bool Connection::Reading() const {
    return !m_paused && !m_peerClosed && !m_closing && !m_aborting && PendingOutput() < kMaxUnsent;
}

void Connection::Settle() {
    if (m_done) return;
    if (m_aborting || (m_closing && PendingOutput() == 0)) {
        Finish();
        return;
    }
    uint32_t interest = 0;
    if (Reading()) interest |= EPOLLIN;
    if (PendingOutput() > 0) interest |= EPOLLOUT;
    if (interest != m_interest) {
        m_interest = interest;
        m_loop.Rewatch(m_id, interest);
    }
    const SteadyTime deadline = std::min(m_wake, m_writeDeadline);
    if (deadline != m_deadlineSet) {
        m_deadlineSet = deadline;
        m_loop.SetDeadline(m_id, deadline);
    }
}

void Connection::Finish() {
    // The server's set may hold the last reference to this connection.
    const std::shared_ptr<Connection> self = shared_from_this();
    m_done = true;
    if (m_id != 0) m_loop.Unwatch(m_id);
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    m_session.reset();
    if (m_finished) m_finished(*this);
}

}  // namespace devsim
