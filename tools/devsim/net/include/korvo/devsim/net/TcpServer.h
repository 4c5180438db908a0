// A small TCP listener for emulated devices: it accepts connections on one
// loopback address and runs a Session of the device on each, on the
// process's shared event loops (LoopGroup). A device costs a listening
// socket, not a thread: a fleet of a thousand runs on a few threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <korvo/devsim/net/Connection.h>
#include <korvo/devsim/net/LoopGroup.h>

namespace devsim {

struct TcpServerOptions {
    std::string address = "127.0.0.1";  // must lie in 127.0.0.0/8
    uint16_t port = 0;                   // 0: a free port chosen by the system
    // Connections beyond this many are accepted and closed at once, so that a
    // flood cannot exhaust descriptors or memory.
    size_t maxConnections = 512;
};

// Contract:
//  - `factory` makes the session of each accepted connection; it runs on a
//    loop thread, possibly on several at once: it must be thread-safe.
//    Null, or an exception, closes that connection.
//  - Connections are spread over the loops; each connection's callbacks run
//    on its loop only.
//  - Stop() closes the listener and ends every open connection at once
//    (unsent bytes are dropped), and returns when no callback of this
//    server runs or will run: the device behind the sessions may then go.
//  - Stop() and the destructor must not be called from a session callback
//    (they wait for the loops those run on).
class TcpServer {
public:
    using SessionFactory = std::function<std::unique_ptr<Session>()>;

    TcpServer(TcpServerOptions options, SessionFactory factory);
    ~TcpServer();  // calls Stop()
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Binds and listens, then starts accepting. False with a reason in
    // *error (which may be null) when the address is not a loopback IPv4
    // address, the port is taken, the loops cannot start, or the server
    // already started. A server that was stopped cannot be started again.
    [[nodiscard]] bool Start(std::string* error);

    // See the contract above. Safe to call twice and before Start().
    void Stop();

    // The port actually bound; 0 before Start().
    uint16_t Port() const { return m_port; }

    // Connections open now.
    size_t OpenConnections() const { return m_open.load(); }
    // Connections closed at once because maxConnections were open.
    uint64_t RefusedConnections() const { return m_refused.load(); }

private:
    class Listener;

    bool Listen(std::string* error);
    void AcceptAll();
    void Adopt(int fd, size_t loopIndex);
    // Runs `task` on every loop in `indexes` and waits until all have.
    void RunOnLoops(const std::vector<size_t>& indexes, const std::function<void(size_t)>& task);

    const TcpServerOptions m_options;
    const SessionFactory m_factory;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::shared_ptr<LoopGroup> m_group;
    size_t m_listenLoop = 0;
    EventLoop::WatchId m_listenId = 0;
    // Each loop's connections of this server, touched on that loop only.
    std::vector<std::unordered_set<std::shared_ptr<Connection>>> m_connections;

    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_open{0};
    std::atomic<uint64_t> m_refused{0};
    std::mutex m_lifeMutex;  // Start and Stop, one at a time
    bool m_started = false;
    bool m_stopped = false;
};

}  // namespace devsim
