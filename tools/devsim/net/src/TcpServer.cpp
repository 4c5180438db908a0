/*
 * Listens on a loopback IPv4 port and hands each accepted socket to a Session on one of the shared
 * loops. Start binds, takes the shared group and posts the listener's registration to one loop. On
 * that loop, AcceptAll drains the backlog, counts each socket and routes it round-robin, adopting
 * it at once when it lands on the listener's loop and posting it otherwise. Stop first unwatches
 * the listener, then aborts every loop's connections, waiting for each step to finish.
 */
#include <korvo/devsim/net/TcpServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <utility>

namespace devsim {

namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

}  // namespace

// The listening socket as the loop sees it.
class TcpServer::Listener final : public EventLoop::Watcher {
public:
    explicit Listener(TcpServer& server) : m_server(server) {}
    void OnEvents(uint32_t) override { m_server.AcceptAll(); }

private:
    TcpServer& m_server;
};

TcpServer::TcpServer(TcpServerOptions options, SessionFactory factory)
    : m_options(std::move(options)), m_factory(std::move(factory)) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(std::string* error) {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    if (m_started) {
        SetError(error, "server already started");
        return false;
    }
    if (m_stopped) {  // stopped before it ever started: stays stopped
        SetError(error, "server was stopped");
        return false;
    }
    if (!Listen(error)) return false;
    m_group = LoopGroup::Shared(error);
    if (!m_group) {
        ::close(m_listenFd);
        m_listenFd = -1;
        m_port = 0;
        return false;
    }
    m_connections.resize(m_group->Size());
    m_listenLoop = m_group->NextIndex();
    m_started = true;
    // Posted, not waited for: Stop() posts to the same loop after it.
    m_group->Loop(m_listenLoop).Post([this] {
        // The loop keeps the Listener alive until Stop unwatches it. m_listenId is written here
        // and read only by Stop's task on this same loop.
        m_listenId = m_group->Loop(m_listenLoop).Watch(m_listenFd, EPOLLIN, std::make_shared<Listener>(*this));
    });
    return true;
}

bool TcpServer::Listen(std::string* error) {
    in_addr addr{};
    if (::inet_pton(AF_INET, m_options.address.c_str(), &addr) != 1) {
        SetError(error, "not an IPv4 address: " + m_options.address);
        return false;
    }
    if ((ntohl(addr.s_addr) >> 24) != 127) {
        SetError(error, "not a loopback address (127.0.0.0/8): " + m_options.address);
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(m_options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        SetError(error, m_options.address + ":" + std::to_string(m_options.port) + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_listenFd = fd;
    // With port 0, the port the system picked is read back here.
    m_port = ntohs(sa.sin_port);
    return true;
}

void TcpServer::Stop() {
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    m_stopping = true;
    // m_stopping is set in every case, so AcceptAll and Adopt refuse from now on. Stopping an
    // unstarted server also marks it stopped, so a later Start fails.
    if (m_stopped || !m_started) {
        m_stopped = true;
        return;
    }
    m_stopped = true;
    // First the listener, so that no connection is handed to a loop after
    // that loop has ended this server's connections below.
    RunOnLoops({m_listenLoop}, [this](size_t index) {
        m_group->Loop(index).Unwatch(m_listenId);
        ::close(m_listenFd);
    });
    m_listenFd = -1;
    std::vector<size_t> all;
    for (size_t i = 0; i < m_group->Size(); ++i) all.push_back(i);
    RunOnLoops(all, [this](size_t index) {
        // A copy: Abort outside a callback finishes at once, and the finish handler erases the
        // connection from the very set being walked.
        const auto open = m_connections[index];  // Abort() erases from the set
        for (const auto& connection : open) connection->Abort();
    });
    // If this was the last holder of the group, its loops are stopped and joined here.
    m_group.reset();
}

void TcpServer::RunOnLoops(const std::vector<size_t>& indexes, const std::function<void(size_t)>& task) {
    std::mutex mutex;
    std::condition_variable done;
    // The counter, mutex and condition live on this stack frame. Waiting until the count reaches
    // zero keeps them alive while the posted tasks use them.
    size_t left = indexes.size();
    for (size_t index : indexes) {
        m_group->Loop(index).Post([&, index] {
            task(index);
            std::lock_guard<std::mutex> lock(mutex);
            if (--left == 0) done.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return left == 0; });
}

void TcpServer::AcceptAll() {
    // Drain the backlog: many clients may connect at once.
    for (;;) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN, or a client that gave up meanwhile
        // m_open is raised before the adopting post, so later accepts in this loop already count
        // it. With maxConnections 512, the 513th socket is closed and counted as refused.
        if (m_stopping || m_open.load() >= m_options.maxConnections) {
            ++m_refused;
            ::close(fd);
            continue;
        }
        ++m_open;
        // Answers are written whole: waiting to fill a segment only adds latency.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const size_t index = m_group->NextIndex();
        if (index == m_listenLoop) {
            Adopt(fd, index);
        } else {
            m_group->Loop(index).Post([this, fd, index] { Adopt(fd, index); });
        }
    }
}

void TcpServer::Adopt(int fd, size_t index) {
    std::unique_ptr<Session> session;
    // A post that arrives after Stop began makes no session, so the socket is closed and the count
    // given back.
    if (!m_stopping) {
        try {
            session = m_factory();
        } catch (...) {
            // A device that cannot make a session refuses this connection only.
        }
    }
    if (!session) {
        ::close(fd);
        --m_open;
        return;
    }
    auto connection = std::make_shared<Connection>(
        m_group->Loop(index), fd, std::move(session), [this, index](Connection& finished) {
            // Runs from Connection::Finish on this loop. Erasing may drop the last reference,
            // which Finish itself still holds.
            m_connections[index].erase(finished.shared_from_this());
            --m_open;
        });
    m_connections[index].insert(connection);
    connection->Begin();
}

}  // namespace devsim
