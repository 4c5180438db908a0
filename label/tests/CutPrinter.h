// A printer for tests that takes `cutAfter` whole labels, answering ~HS as
// it reads, and then ends the connection as the next label begins, without
// answering for it: a group of labels cut part way. The answers sent before
// the cut reach the sender (the printer half-closes and drains before it
// closes). After the cut it serves whole labels again. One connection at a
// time, on its own thread; Labels() from any thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::label::testing {

class CutPrinter {
public:
    explicit CutPrinter(int cutAfter) : m_cutAfter(cutAfter) {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const bool listening = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                               ::listen(m_listenFd, 4) == 0 &&
                               ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                               ::pipe(m_wake) == 0;
        if (!listening) return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CutPrinter() {
        if (m_thread.joinable()) {
            const ssize_t woken = ::write(m_wake[1], "x", 1);
            if (woken == 1) m_thread.join();
        }
        ::close(m_listenFd);
        if (m_wake[0] >= 0) ::close(m_wake[0]);
        if (m_wake[1] >= 0) ::close(m_wake[1]);
    }
    CutPrinter(const CutPrinter&) = delete;
    CutPrinter& operator=(const CutPrinter&) = delete;

    // 0 when it could not listen.
    uint16_t Port() const { return m_port; }
    // Every whole label taken, in order, over all connections.
    std::vector<std::string> Labels() const {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }

private:
    static constexpr char kReady[] =
        "\x02" "030,0,0,0640,000,0,0,0,000,0,0,0\x03\r\n"
        "\x02" "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n"
        "\x02" "1234,0\x03\r\n";

    bool Readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
    }
    void Serve() {
        while (Readable(m_listenFd)) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ServeConnection(fd);
            ::close(fd);
        }
    }
    void ServeConnection(int fd) {
        std::string input;
        char buffer[4096];
        while (Readable(fd)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            input.append(buffer, static_cast<size_t>(n));
            for (;;) {
                const size_t status = input.find("~HS");
                const size_t start = input.find("^XA");
                if (status != std::string::npos && (start == std::string::npos || status < start)) {
                    input.erase(0, status + 3);
                    ::send(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL);
                    continue;
                }
                if (start == std::string::npos) break;
                if (m_taken == m_cutAfter) {
                    ++m_taken;  // cut once
                    ::shutdown(fd, SHUT_WR);
                    while (Readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                    }
                    return;
                }
                const size_t end = input.find("^XZ", start);
                if (end == std::string::npos) break;
                ++m_taken;
                std::lock_guard lock(m_mutex);
                m_labels.push_back(input.substr(start, end + 3 - start));
                input.erase(0, end + 3);
            }
        }
    }

    const int m_cutAfter;
    int m_taken = 0;  // the printer's thread only
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_labels;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace korvo::label::testing
