/*
 * Runs TcpServer against real loopback sockets through TestClient, one behaviour per test:
 * concurrent echo, which bind addresses Start refuses, Stop with live connections, timed wake-ups
 * with paused reading, peer resets, the connection limit, close after a large send, throwing
 * callbacks, scale and thread count. Each small Session subclass here drives one callback path:
 * Echo answers input, Delayed defers its answer to OnWake, SendAndClose sends and closes from
 * OnOpen, and ThrowsOnce throws. Counted's two WaitCounters let a test block until sessions have
 * opened or been destroyed before it checks the server's counts.
 */
#include <korvo/devsim/net/TcpServer.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <korvo/devsim/testing/TestClient.h>

namespace devsim {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;
using testing::WaitCounter;

// Echoes what arrives and ends when the peer does.
class Echo : public Session {
public:
    // Sends the whole buffered input back and clears it so the next call does not resend it; the
    // close comes after the echo, so input that arrives together with the peer's FIN is still
    // answered.
    void OnInput(Connection& c) override {
        c.Send(c.Input());
        c.Input().clear();
        if (c.PeerClosed()) c.Close();
    }
};

// Counts sessions begun and ended; echoes, so that a test sees it is live.
struct Counted {
    // Bumped in OnOpen, so a test can wait until the server has really taken a connection, not
    // just until the kernel accepted it.
    WaitCounter arrived;
    // Bumped in the destructor, so it counts sessions destroyed, not merely closed.
    WaitCounter left;
    class Probe : public Echo {
    public:
        explicit Probe(Counted& counts) : m_counts(counts) {}
        ~Probe() override { m_counts.left.Add(); }
        void OnOpen(Connection&) override { m_counts.arrived.Add(); }

    private:
        Counted& m_counts;
    };
    // The factory holds `this`, so the Counted must outlive the server; each test declares it
    // before the server, which destroys it after.
    TcpServer::SessionFactory Factory() {
        return [this] { return std::make_unique<Probe>(*this); };
    }
};

// Returns a marker text on a failed send so that the EXPECT_EQ failure shows it; otherwise reads
// until at least as many bytes as were sent have arrived.
std::string EchoOf(TestClient& c, const std::string& text) {
    if (!c.Send(text)) return "(send failed)";
    return c.ReadUntil([&](const std::string& s) { return s.size() >= text.size(); });
}

// Counts the entries of /proc/self/task, one per thread on Linux, skipping "." and ".." by their
// leading dot; -1 when the directory cannot be opened.
int ThreadsOfThisProcess() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Client a sends first but reads its echo last, so b's answer shows that one client's unread
// answer does not hold up another.
TEST(TcpServerTest, ServesSeveralClientsAtOnce) {
    TcpServer server(TcpServerOptions{}, [] { return std::make_unique<Echo>(); });
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_NE(server.Port(), 0);

    TestClient a, b;
    ASSERT_TRUE(a.Connect(server.Port()));
    ASSERT_TRUE(b.Connect(server.Port()));
    ASSERT_TRUE(a.Send("first"));
    EXPECT_EQ(EchoOf(b, "second"), "second");
    EXPECT_EQ(a.ReadUntil([](const std::string& s) { return s.size() >= 5; }), "first");
}

TEST(TcpServerTest, StartRefusesAddressesOutsideLoopbackAndTakenPorts) {
    auto none = [] { return std::unique_ptr<Session>(); };
    // A non-loopback address, the wildcard, a host name, IPv6 loopback, an octet above 255 and an
    // empty text: each must fail with a message and leave Port() at 0.
    for (const char* address : {"10.0.0.1", "0.0.0.0", "localhost", "::1", "127.0.0.256", ""}) {
        TcpServer server(TcpServerOptions{address}, none);
        std::string error;
        EXPECT_FALSE(server.Start(&error)) << address;
        EXPECT_FALSE(error.empty()) << address;
        EXPECT_EQ(server.Port(), 0) << address;
    }

    TcpServer first(TcpServerOptions{"127.0.0.3"}, none);
    ASSERT_TRUE(first.Start(nullptr));
    // Same loopback address and same port as a running server: the bind must fail.
    TcpServer second(TcpServerOptions{"127.0.0.3", first.Port()}, none);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_FALSE(error.empty());
    // Same port on another loopback address is a different device.
    TcpServer other(TcpServerOptions{"127.0.0.4", first.Port()}, none);
    EXPECT_TRUE(other.Start(&error)) << error;
    // Start on a server that is already running must fail too.
    EXPECT_FALSE(first.Start(&error)) << "a second Start must fail";
}

TEST(TcpServerTest, StopEndsOpenConnectionsAndIsSafeTwice) {
    Counted counts;
    TcpServer server(TcpServerOptions{}, counts.Factory());
    ASSERT_TRUE(server.Start(nullptr));
    std::vector<TestClient> clients(5);
    for (auto& c : clients) ASSERT_TRUE(c.Connect(server.Port()));
    // Waits for all five OnOpen calls first, since Connect returning does not mean the server has
    // counted the connection yet.
    ASSERT_TRUE(counts.arrived.WaitFor(5));
    EXPECT_EQ(server.OpenConnections(), 5u);

    // Stop runs on another thread so that a hang shows up as a failed assertion after 10 s.
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hung on open connections";
    // Probe counts `left` in its destructor, so five here means Stop returned only after every
    // session object was gone.
    EXPECT_EQ(counts.left.Count(), 5) << "Stop returned before every session was gone";
    EXPECT_EQ(server.OpenConnections(), 0u);
    for (auto& c : clients) EXPECT_TRUE(c.WaitClosed(2s));
    // A second Stop must do nothing harmful.
    server.Stop();

    TestClient late;
    EXPECT_FALSE(late.Connect(server.Port())) << "a stopped server still listens";
}

TEST(TcpServerTest, StopBeforeStartLeavesServerStopped) {
    TcpServer server(TcpServerOptions{}, [] { return std::make_unique<Echo>(); });
    // Stop before Start still puts the server into its stopped state, and a stopped server cannot
    // be started.
    server.Stop();
    EXPECT_FALSE(server.Start(nullptr));
}

// Answers each input only after a pause, as a slow device does.
class Delayed : public Session {
public:
    explicit Delayed(std::chrono::milliseconds delay) : m_delay(delay) {}
    void OnInput(Connection& c) override {
        // On the peer's close the session closes at once, even if input is waiting for its answer.
        if (c.PeerClosed()) return c.Close();
        // With reading paused, further input stays unread until OnWake resumes it, so one answer
        // is pending at a time.
        c.PauseReading(true);
        c.WakeAt(std::chrono::steady_clock::now() + m_delay);
    }
    void OnWake(Connection& c) override {
        c.Send(c.Input());
        c.Input().clear();
        c.PauseReading(false);
    }

private:
    std::chrono::milliseconds m_delay;
};

// First checks that the answer waits for the wake time, then that Stop does not wait for a wake-up
// set 60 s ahead.
TEST(TcpServerTest, AWakeUpComesAtItsTimeAndStopDoesNotWaitForIt) {
    TcpServer quick(TcpServerOptions{}, [] { return std::make_unique<Delayed>(100ms); });
    ASSERT_TRUE(quick.Start(nullptr));
    TestClient c;
    ASSERT_TRUE(c.Connect(quick.Port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EchoOf(c, "late"), "late");
    // At least 100 ms elapsed proves the echo came from OnWake and not from OnInput.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    TcpServer sleepy(TcpServerOptions{}, [] { return std::make_unique<Delayed>(60s); });
    ASSERT_TRUE(sleepy.Start(nullptr));
    TestClient d;
    ASSERT_TRUE(d.Connect(sleepy.Port()));
    ASSERT_TRUE(d.Send("x"));
    // Spins up to 5 s until the server counts the connection, so Stop meets a live session with a
    // pending wake-up.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sleepy.OpenConnections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    auto stopped = std::async(std::launch::async, [&] { sleepy.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(d.WaitClosed(2s));
}

TEST(TcpServerTest, APeerThatResetsIsLetGoWhileItsSessionWaits) {
    TcpServer server(TcpServerOptions{}, [] { return std::make_unique<Delayed>(60s); });
    ASSERT_TRUE(server.Start(nullptr));
    TestClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    ASSERT_TRUE(c.Send("x"));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.OpenConnections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(server.OpenConnections(), 1u);
    // A reset (linger 0) while the session holds its answer back and reads nothing.
    linger reset{1, 0};
    // SO_LINGER on with a zero timeout makes the close below send a reset instead of a FIN.
    ASSERT_EQ(::setsockopt(c.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    c.Close();
    deadline = std::chrono::steady_clock::now() + 5s;
    while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(server.OpenConnections(), 0u) << "a dead socket is held until the session's wake-up";
}

TEST(TcpServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    Counted counts;
    TcpServerOptions options;
    options.maxConnections = 2;
    TcpServer server(options, counts.Factory());
    ASSERT_TRUE(server.Start(nullptr));
    TestClient a, b, c;
    ASSERT_TRUE(a.Connect(server.Port()));
    ASSERT_TRUE(b.Connect(server.Port()));
    // Waiting for both sessions makes c certainly the third one, beyond the limit of 2.
    ASSERT_TRUE(counts.arrived.WaitFor(2));
    ASSERT_TRUE(c.Connect(server.Port()));
    EXPECT_TRUE(c.WaitClosed(5s));
    // Exactly the one connection beyond the limit is counted as refused.
    EXPECT_EQ(server.RefusedConnections(), 1u);

    // A freed place is given to the next client.
    a.Close();
    ASSERT_TRUE(counts.left.WaitFor(1));
    // The session is gone; the server releases the place right after it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The session is destroyed before the server lowers its count, so this spins up to 5 s until
    // the place is free.
    while (server.OpenConnections() >= 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    TestClient d;
    ASSERT_TRUE(d.Connect(server.Port()));
    EXPECT_EQ(EchoOf(d, "x"), "x");
}

// Sends a large answer and closes at once: Close must not cut it short.
class SendAndClose : public Session {
public:
    explicit SendAndClose(size_t size) : m_size(size) {}
    void OnOpen(Connection& c) override {
        c.SetWriteTimeout(1s);  // long enough for a busy reader, short for one that never reads
        // The answer is larger than the socket buffers, so much of it is still queued when Close
        // is called on the next line.
        c.Send(std::string(m_size, 'z'));
        c.Close();
    }
    void OnInput(Connection&) override {}

private:
    size_t m_size;
};

TEST(TcpServerTest, CloseSendsEverythingQueuedFirstButAPeerThatTakesNothingIsCutOff) {
    constexpr size_t kSize = 4 << 20;  // more than the socket buffers hold
    Counted counts;
    TcpServer server(TcpServerOptions{}, [&] { return std::make_unique<SendAndClose>(kSize); });
    ASSERT_TRUE(server.Start(nullptr));
    TestClient reader;
    ASSERT_TRUE(reader.Connect(server.Port()));
    // Getting all kSize bytes and then the peer's close shows Close waited for the queue to drain.
    EXPECT_EQ(reader.ReadAll(10s).size(), kSize);
    EXPECT_TRUE(reader.PeerClosed());

    // Never reading, this client stalls the send; the session's 1 s write timeout should then end
    // the connection.
    TestClient stuck;  // reads nothing
    ASSERT_TRUE(stuck.Connect(server.Port()));
    // One 10 s deadline covers both loops: first until the connection is counted, then until it is
    // gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.OpenConnections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(server.OpenConnections(), 0u) << "a peer that never reads holds its connection";
}

// Throws on the first connection's input only.
class ThrowsOnce : public Echo {
public:
    // The counter is shared by all sessions of the server, so only the very first OnInput ever
    // throws.
    explicit ThrowsOnce(std::atomic<int>& calls) : m_calls(calls) {}
    void OnInput(Connection& c) override {
        if (m_calls++ == 0) throw std::runtime_error("bad peer");
        Echo::OnInput(c);
    }

private:
    std::atomic<int>& m_calls;
};

TEST(TcpServerTest, ACallbackThatThrowsEndsOnlyItsConnection) {
    std::atomic<int> calls{0};
    TcpServer server(TcpServerOptions{}, [&] { return std::make_unique<ThrowsOnce>(calls); });
    ASSERT_TRUE(server.Start(nullptr));
    TestClient first;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(first.Send("boom"));
    // The throwing connection is closed by the server.
    EXPECT_TRUE(first.WaitClosed(5s));
    TestClient second;
    ASSERT_TRUE(second.Connect(server.Port()));
    // A later connection on the same server is still served normally.
    EXPECT_EQ(EchoOf(second, "ok"), "ok");
}

TEST(TcpServerTest, KeepsTwoHundredConnectionsOpenAtOnce) {
    Counted counts;
    TcpServer server(TcpServerOptions{}, counts.Factory());
    ASSERT_TRUE(server.Start(nullptr));
    constexpr int kClients = 200;
    std::vector<TestClient> clients(kClients);
    for (auto& c : clients) ASSERT_TRUE(c.Connect(server.Port()));
    // 30 s allows for a slow machine; the message shows how many sessions had opened.
    ASSERT_TRUE(counts.arrived.WaitFor(kClients, 30s)) << counts.arrived.Count() << " served";
    EXPECT_EQ(server.OpenConnections(), static_cast<size_t>(kClients));
    EXPECT_EQ(server.RefusedConnections(), 0u);
    // Every one of them is live, not just accepted.
    for (auto& c : clients) ASSERT_TRUE(c.Send("!"));
    for (auto& c : clients) EXPECT_EQ(c.ReadUntil([](const std::string& s) { return !s.empty(); }), "!");
}

TEST(TcpServerTest, ServersShareAFewThreadsHoweverManyThereAre) {
    std::vector<std::unique_ptr<TcpServer>> servers;
    std::vector<TestClient> clients(300);
    int withOne = 0;
    // Each round starts a server, connects one client and checks one echo.
    for (size_t i = 0; i < clients.size(); ++i) {
        servers.push_back(std::make_unique<TcpServer>(TcpServerOptions{}, [] { return std::make_unique<Echo>(); }));
        ASSERT_TRUE(servers.back()->Start(nullptr));
        ASSERT_TRUE(clients[i].Connect(servers.back()->Port()));
        EXPECT_EQ(EchoOf(clients[i], "?"), "?");
        // The thread count with one server and one live connection is the baseline.
        if (i == 0) withOne = ThreadsOfThisProcess();
    }
    for (auto& c : clients) EXPECT_EQ(EchoOf(c, "!"), "!");
    // Three hundred servers, each with a connection, must not add threads over the baseline.
    EXPECT_EQ(ThreadsOfThisProcess(), withOne) << "threads grew from one server to 300, each with a connection";
    // The bound allows the test's own thread, LoopGroup::DefaultSize() loop threads and one more.
    EXPECT_LE(withOne, 1 + static_cast<int>(LoopGroup::DefaultSize()) + 1)
        << "the test's own thread, the loops, and a sanitizer's thread at most";
}

}  // namespace
}  // namespace devsim
