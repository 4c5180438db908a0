/*
 * A test server that accepts one connection on loopback and plays a script against it. The
 * constructor opens a cancel pipe and a listening socket and then starts a thread that runs Run.
 * Run accepts once, reads the request up to the blank line plus any Content-Length, stores it
 * under m_mutex, passes the socket to the script and then closes it. Every wait is bounded by
 * kBoundMs and also ends when Stop writes to the pipe. Tests call Join or Stop before they read
 * Request() or Connected().
 */
#include "ScriptedPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>

#include <korvo/web/testing/Loopback.h>

namespace korvo::web::testing {

namespace {
// Upper bound on each wait, so a peer whose client never connects, sends or closes still ends in
// about 10 s.
constexpr int kBoundMs = 10000;

// Matches only the exact spelling "Content-Length: " with one space and returns 0 when it is
// absent, so a GET request ends at its blank line. strtoul stops at the first character that is
// not a digit; for example "Content-Length: 7\r\n" gives 7.
std::size_t DeclaredLength(const std::string& header) {
    const std::string key = "Content-Length: ";
    const std::size_t at = header.find(key);
    return at == std::string::npos ? 0 : std::strtoul(header.c_str() + at + key.size(), nullptr, 10);
}
}  // namespace

ScriptedPeer::ScriptedPeer(Script script) : m_script(std::move(script)) {
    // The read end is polled next to each socket, so one write from Stop can wake any wait. A
    // constructor cannot report failure, so the process aborts instead.
    if (::pipe2(m_cancel, O_CLOEXEC) != 0) {
        std::abort();
    }
    m_listen = ListenOnLoopback(4, &m_port);
    if (m_listen < 0) {
        std::abort();
    }
    // The thread is started last because Run uses m_listen and the pipe, which must exist first.
    m_thread = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // The thread must stop before the descriptors it polls are closed.
    Stop();
    ::close(m_listen);
    ::close(m_cancel[0]);
    ::close(m_cancel[1]);
}

std::string ScriptedPeer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void ScriptedPeer::Stop() {
    const char wake = 1;
    // The byte is never read, so the pipe stays readable and every later WaitReadable and Pause
    // returns at once. The result of the write is ignored.
    [[maybe_unused]] const ssize_t n = ::write(m_cancel[1], &wake, 1);
    Join();
}

// The joinable check lets Join be called again, for example by a test and then by the destructor's
// Stop, and joins only once.
void ScriptedPeer::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string ScriptedPeer::Request() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
}

bool ScriptedPeer::WaitReadable(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_cancel[0], POLLIN, 0}};
    // Returns false on time-out, on a poll error, or when the pipe is readable, even if fd is
    // ready at the same moment.
    return ::poll(p, 2, ms) > 0 && p[1].revents == 0;
}

bool ScriptedPeer::Pause(int ms) {
    pollfd p{m_cancel[0], POLLIN, 0};
    // True only when the full pause passed with no cancel.
    return ::poll(&p, 1, ms) == 0;
}

// send may write only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a send to a closed connection return an error instead of raising SIGPIPE in the test
// process.
bool ScriptedPeer::Send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads and discards until the client closes (recv returns 0), recv fails, kBoundMs of silence
// pass, or Stop is called.
void ScriptedPeer::WaitForClose(int fd) {
    char buf[4096];
    while (WaitReadable(fd, kBoundMs) && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

void ScriptedPeer::Run() {
    // If no client arrives in time, or Stop is called, Run ends without connecting and m_connected
    // stays false.
    if (!WaitReadable(m_listen, kBoundMs)) {
        return;
    }
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    m_connected = true;
    std::string request;
    char buf[4096];
    std::size_t headerEnd = std::string::npos;
    while (WaitReadable(fd, kBoundMs)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        request.append(buf, static_cast<std::size_t>(n));
        // The header end is only searched for until it is found, and headerEnd then points just
        // past the "\r\n\r\n".
        if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
            headerEnd += 4;
        }
        // Stops once the header and its declared body are in; for example, a 200-byte header with
        // "Content-Length: 7" stops at 207 bytes.
        if (headerEnd != std::string::npos &&
            request.size() >= headerEnd + DeclaredLength(request.substr(0, headerEnd))) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = request;
    }
    // The script runs only when a complete header came in; otherwise the connection is closed
    // without an answer.
    if (headerEnd != std::string::npos) {
        m_script(*this, fd);
    }
    ::close(fd);
}

}  // namespace korvo::web::testing
