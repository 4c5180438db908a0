// One accepted connection of a TcpServer, and the Session that a device runs
// on it. The session is written as reactions (bytes came, a time came, the
// peer left) instead of a thread that blocks, so that thousands of
// connections share a few event-loop threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <korvo/devsim/net/EventLoop.h>

namespace devsim {

class Connection;

// What a device does on one connection. Every callback runs on the
// connection's loop thread, one at a time, so a session needs no lock for
// its own state (state it shares with other connections of the device does).
// A callback must not block: to wait, it asks for a wake-up (WakeAt). An
// exception that escapes a callback ends that connection only.
class Session {
public:
    virtual ~Session() = default;
    // The connection has just been accepted.
    virtual void OnOpen(Connection&) {}
    // Bytes were appended to Input(), or the peer closed its side
    // (PeerClosed()); after that, the session ends the connection
    // with Close() or Abort() once it is done.
    virtual void OnInput(Connection& connection) = 0;
    // The time given to WakeAt() has come (the wake-up is cleared first).
    virtual void OnWake(Connection&) {}
    // Everything sent so far has left.
    virtual void OnDrained(Connection&) {}
};

// Contract: the members below are for the session's callbacks (on the loop
// thread). The server owns the connection and its socket; the session never
// sees the descriptor, and the connection is gone once closed.
class Connection final : public EventLoop::Watcher, public std::enable_shared_from_this<Connection> {
public:
    using FinishHandler = std::function<void(Connection&)>;

    // Takes `fd` (closed when the connection ends); `finished` runs once then.
    Connection(EventLoop& loop, int fd, std::unique_ptr<Session> session, FinishHandler finished);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Bytes received and not yet taken; the session erases what it used.
    std::string& Input() { return m_input; }
    // True once the peer has closed its side; nothing more will arrive.
    bool PeerClosed() const { return m_peerClosed; }

    // Queues `bytes` behind anything unsent and sends what the socket takes.
    // Bytes that stay unsent for the write time-out end the connection;
    // while much is unsent, nothing more is read.
    void Send(std::string_view bytes);
    size_t PendingOutput() const { return m_output.size() - m_outputSent; }
    void SetWriteTimeout(std::chrono::milliseconds timeout) { m_writeTimeout = timeout; }

    // While paused the connection reads nothing (bytes wait in the socket).
    void PauseReading(bool paused);
    // OnWake at `when` (kNever: none). The latest call counts.
    void WakeAt(SteadyTime when);

    // Ends the connection once everything queued has been sent.
    void Close();
    // Ends it now; unsent bytes are dropped.
    void Abort();

    // For the server, on the loop thread: starts watching the socket and
    // calls the session's OnOpen; ends the connection when it cannot.
    void Begin();

    // EventLoop::Watcher
    void OnEvents(uint32_t events) override;
    void OnDeadline() override;
    void OnDropped() override;

private:
    void Read();
    void Flush();
    // Whether the socket is read now: not while paused, closing, or holding
    // too much unsent.
    bool Reading() const;
    // After every callback: ends the connection if asked, else brings the
    // loop's interest and deadline up to date.
    void Settle();
    void Finish();

    EventLoop& m_loop;
    EventLoop::WatchId m_id = 0;
    int m_fd;
    std::unique_ptr<Session> m_session;
    FinishHandler m_finished;

    std::string m_input;
    std::string m_output;
    size_t m_outputSent = 0;
    std::chrono::milliseconds m_writeTimeout{5000};
    SteadyTime m_writeDeadline = kNever;
    SteadyTime m_wake = kNever;
    SteadyTime m_deadlineSet = kNever;
    uint32_t m_interest = 0;
    bool m_paused = false;
    bool m_peerClosed = false;
    bool m_closing = false;
    bool m_aborting = false;
    bool m_done = false;
    int m_inCallback = 0;
};

}  // namespace devsim
