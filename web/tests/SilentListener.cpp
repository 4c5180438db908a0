/*
 * Makes a listener that never accepts and then starts four non-blocking connects to it, so its
 * queue holds these connections. The connect results are ignored, and the destructor closes the
 * fillers and the listener.
 */
#include "SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <korvo/web/testing/Loopback.h>

namespace korvo::web::testing {

SilentListener::SilentListener() {
    m_listener = ListenOnLoopback(0, &m_port);
    if (m_listener < 0) {
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    // A backlog of 0 still queues a connection or two; four fill it.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_fillers.push_back(fd);
    }
}

SilentListener::~SilentListener() {
    for (int fd : m_fillers) {
        ::close(fd);
    }
    if (m_listener >= 0) {
        ::close(m_listener);
    }
}

}  // namespace korvo::web::testing
