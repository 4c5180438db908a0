// korvo-ledger serve as a factory's script meets it: the program started on
// a free loopback port, asked over HTTP, refused what it must refuse, and
// still up afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/ledger/testing/LedgerTestSupport.h>

#include "../LineServer.h"

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::WriteFile;
using Json = nlohmann::json;

// The program serving; stopped as Ctrl+C would when this ends.
class Server {
public:
    explicit Server(std::vector<std::string> args) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            std::vector<char*> argv{const_cast<char*>(KORVO_LEDGER_PROGRAM)};
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(KORVO_LEDGER_PROGRAM, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        // Its first line says where it listens, or it ends without one.
        std::string line;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
        close(pipeFds[0]);
        const size_t at = line.find("http://127.0.0.1:");
        if (at != std::string::npos) m_port = std::stoi(line.substr(at + 17));
    }
    ~Server() { Stop(); }
    int Port() const { return m_port; }
    // Ends it as SIGTERM does; its exit code, or -1.
    int Stop() {
        if (m_pid <= 0) return m_exitCode;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_exitCode;
    }
    // Waits for it to end by itself; its exit code.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_exitCode;
    }

private:
    pid_t m_pid = 0;
    int m_port = 0;
    int m_exitCode = -1;
};

class LineServerTest : public ::testing::Test {
protected:
    // Stations a and b pressing now: a writes MAC 1 (row 1, with the SN
    // "00012345", row 2) and fails MAC 2 (row 3); b writes MAC 3 (row 4) and
    // leaves MAC 4 in doubt (row 5).
    void Fill() {
        auto options = [](const char* station) {
            LedgerOptions o = TestOptions(station);
            o.clock = nullptr;
            return o;
        };
        auto a = OpenOrFail(m_path, options("a"));
        ASSERT_TRUE(a);
        DeviceRef cam = Nvr("10.0.0.7", 80);
        cam.name = "cam\xFF";
        const Reservation first = TakeOne(*a, 1, 100, cam);
        Settle(*a, first.id, Outcome::kWritten);
        ASSERT_TRUE(a->RecordSn(cam, "00012345", first.mac, Outcome::kWritten, "").Ok());
        Settle(*a, TakeOne(*a, 2, 100).id, Outcome::kFailed);
        auto b = OpenOrFail(m_path, options("b"));
        ASSERT_TRUE(b);
        Settle(*b, TakeOne(*b, 3, 100).id, Outcome::kWritten);
        Settle(*b, TakeOne(*b, 4, 100).id, Outcome::kInDoubt);
    }
    std::vector<std::string> Args(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--ledger", m_path, "serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static Json Body(const httplib::Result& result) {
        return result ? Json::parse(result->body, nullptr, false) : Json();
    }
    static std::vector<int64_t> Ids(const httplib::Result& result) {
        std::vector<int64_t> ids;
        for (const Json& row : Body(result)) ids.push_back(row.at("id").get<int64_t>());
        return ids;
    }

    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

TEST_F(LineServerTest, EachEndpointAnswersWithTheLedgersRows) {
    Fill();
    Server server(Args({"--range", "00:00:00:00:00:01", "00:00:00:00:00:65"}));
    ASSERT_NE(server.Port(), 0);
    httplib::Client client("127.0.0.1", server.Port());

    const Json summary = Body(client.Get("/api/summary"));
    EXPECT_EQ(summary["line"]["macs_written_today"], 2) << summary;
    EXPECT_EQ(summary["line"]["macs_written_hour"], 2);
    EXPECT_EQ(summary["line"]["sns_written_today"], 1);
    EXPECT_EQ(summary["line"]["failed_today"], 1);
    EXPECT_EQ(summary["line"]["in_doubt"], 1);
    ASSERT_EQ(summary["stations"].size(), 2u);
    EXPECT_EQ(summary["stations"][0]["station"], "a");
    EXPECT_EQ(summary["stations"][1]["in_doubt"], 1);
    ASSERT_EQ(summary["failures"].size(), 1u) << summary;
    EXPECT_EQ(summary["failures"][0]["cause"], "MAC refused");
    EXPECT_EQ(summary["failures"][0]["devices"], 1);
    EXPECT_EQ(summary["failures"][0]["examples"][0]["station"], "a");
    EXPECT_EQ(summary["in_doubt"][0]["mac"], "00:00:00:00:00:04");
    EXPECT_EQ(summary["range"]["size"], 100);
    EXPECT_EQ(summary["range"]["left"], 97);
    EXPECT_EQ(summary["range"]["macs_per_hour"], 2);
    EXPECT_TRUE(summary["range"]["runs_out"].is_string());
    int64_t charted = 0;
    for (const Json& bucket : summary["rate"]["buckets"]) charted += bucket["macs_written"].get<int64_t>();
    EXPECT_EQ(charted, 2);
    EXPECT_EQ(summary["time"].get<std::string>().back(), 'Z');

    EXPECT_EQ(Ids(client.Get("/api/rows")), (std::vector<int64_t>{5, 4, 3, 2, 1}));
    struct Case {
        const char* query;
        std::vector<int64_t> ids;
    } cases[] = {
        {"/api/rows?limit=2", {5, 4}},
        {"/api/rows?q=00-00-00-00-00-01", {2, 1}},
        {"/api/rows?q=10.0.0.7", {2, 1}},
        {"/api/rows?q=00012345", {2}},
        {"/api/rows?q=%200123%20", {2}},
        {"/api/rows?q=CAM", {2, 1}},
        {"/api/rows?q=10.0.0", {2, 1}},
        {"/api/rows?q=00:00:00:00:00:0", {5, 4, 3, 2, 1}},
        {"/api/rows?q=no-such-sn", {}},
        {"/api/rows?outcome=in-doubt", {5}},
        {"/api/rows?mac=00:00:00:00:00:03&outcome=written", {4}},
        {"/api/rows?until=2000-01-01T00:00Z", {}},
        {"/api/in-doubt", {5}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(client.Get(c.query)), c.ids) << c.query;
    EXPECT_EQ(Body(client.Get("/api/rows?q=00012345"))[0]["device_name"], "cam\xEF\xBF\xBD");
    EXPECT_EQ(Body(client.Get("/api/ranges"))["ranges"][0]["left"], 97);

    const auto csv = client.Get("/api/export.csv?q=00012345");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_NE(csv->body.find(",\"=\"\"00012345\"\"\","), std::string::npos) << csv->body;
    const auto xlsx = client.Get("/api/export.xlsx");
    ASSERT_TRUE(xlsx);
    EXPECT_EQ(xlsx->status, 200);
    EXPECT_EQ(xlsx->body.rfind("PK", 0), 0u) << "a zip file, as every workbook is";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LineServerTest, ATokenGuardsEveryRequestAndOtherAddressesNeedOne) {
    Fill();
    Server open({"--ledger", m_path, "serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(open.Wait(), 2) << "refused before it listens";

    const std::string shortToken = m_dir.File("short.token");
    WriteFile(shortToken, "abc\n");
    Server weak(Args({"--token-file", shortToken}));
    EXPECT_EQ(weak.Wait(), 2);

    const std::string tokenFile = m_dir.File("line.token");
    WriteFile(tokenFile, "s3cret-token-of-the-line\n");
    Server server(Args({"--token-file", tokenFile}));
    ASSERT_NE(server.Port(), 0);
    httplib::Client client("127.0.0.1", server.Port());

    // The page trades the token for a session cookie and drops it from the address.
    const auto login = client.Get("/?token=s3cret-token-of-the-line");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_EQ(login->get_header_value("Location"), "/");
    const std::string setCookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
    const std::string session = setCookie.substr(0, setCookie.find(';'));
    ASSERT_EQ(session.rfind("korvo_session=", 0), 0u) << setCookie;
    const std::string forged = "korvo_session=" + std::string(session.size() - 14, '0');

    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/api/summary", {}, 401},
        {"/", {}, 401},
        {"/page.js", {}, 401},
        {"/?token=wrong-token-of-the-line", {}, 401},
        {"/api/rows", {{"Authorization", "Bearer wrong-token-of-the-line"}}, 401},
        {"/api/rows?token=s3cret-token-of-the-lin", {}, 401},
        {"/api/rows", {{"Cookie", forged}}, 401},
        {"/api/rows", {{"Authorization", "Bearer s3cret-token-of-the-line"}}, 200},
        {"/api/rows?token=s3cret-token-of-the-line", {}, 200},
        {"/", {{"Cookie", session}}, 200},
        {"/page.js", {{"Cookie", "theme=dark; " + session}}, 200},
        {"/page.css", {{"Cookie", session}}, 200},
        {"/api/summary", {{"Cookie", session}}, 200},
        {"/api/export.csv", {{"Cookie", session}}, 200},
    };
    for (const Case& c : cases) {
        const auto result = client.Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
    }
}

TEST_F(LineServerTest, ARangeThatHoldsNoMacAndAnUnknownTimeZoneAreRefused) {
    Fill();
    Server backwards(Args({"--range", "00:00:00:00:00:65", "00:00:00:00:00:01"}));
    EXPECT_EQ(backwards.Wait(), 2);
    Server empty(Args({"--range", "00:00:00:00:00:01", "00:00:00:00:00:01"}));
    EXPECT_EQ(empty.Wait(), 2);
    Server zone(Args({"--time-zone", "Mars/Olympus_Mons"}));
    EXPECT_EQ(zone.Wait(), 2);
    Server shanghai(Args({"--time-zone", "Asia/Shanghai"}));
    ASSERT_NE(shanghai.Port(), 0);
    httplib::Client client("127.0.0.1", shanghai.Port());
    const Json summary = Body(client.Get("/api/summary"));
    // Midnight in Shanghai is 16:00 UTC.
    EXPECT_EQ(summary["day_start"].get<std::string>().substr(10), "T16:00:00.000Z") << summary["day_start"];
}

// Sends `bytes` on a connection of its own and gives the status line back.
std::string RawStatusLine(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    (void)!write(fd, bytes.data(), bytes.size());
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while (answer.find("\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(LineServerTest, HostileRequestsAreRefusedAndTheServerStaysUp) {
    Fill();
    Server server(Args());
    ASSERT_NE(server.Port(), 0);
    httplib::Client client("127.0.0.1", server.Port());
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/api/rows?q=" + std::string(300, 'x'), 400},
        {"/api/rows?color=red", 400},
        {"/api/rows?limit=1001", 400},
        {"/api/rows?limit=-1", 400},
        {"/api/rows?since=yesterday", 400},
        {"/api/rows?mac=00:11", 400},
        {"/api/rows?limit=1&limit=2", 400},
        {"/api/rows?q=" + std::string(9000, 'x'), 400},
        {"/api/rows?q=" + std::string(20000, 'x'), 414},
        {"/../../etc/passwd", 404},
        {"/%2e%2e/%2e%2e/etc/passwd", 404},
        {"/page.js/../../KorvoLedger.db", 404},
        {"/KorvoLedger.db", 404},
    };
    for (const Case& c : cases) {
        const auto result = client.Get(c.path.c_str());
        ASSERT_TRUE(result) << c.path.substr(0, 80);
        EXPECT_EQ(result->status, c.status) << c.path.substr(0, 80);
    }
    const auto posted = client.Post("/api/rows", std::string(100000, 'x'), "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_TRUE(posted->status == 405 || posted->status == 413) << posted->status;
    EXPECT_EQ(client.Delete("/api/rows")->status, 405);
    // No request line at all: the connection is closed unanswered, or answered 400.
    const std::string garbage = RawStatusLine(server.Port(), "GARBAGE\r\n\r\n");
    EXPECT_TRUE(garbage.empty() || garbage == "HTTP/1.1 400 Bad Request") << garbage;
    EXPECT_EQ(RawStatusLine(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(20000, 'h') + "\r\n\r\n"),
              "HTTP/1.1 431 Request Header Fields Too Large");

    // Many at once: every one is answered, and the server goes on.
    constexpr int kClients = 48;
    std::latch start(kClients);
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            httplib::Client each("127.0.0.1", server.Port());
            each.set_read_timeout(30, 0);
            start.arrive_and_wait();
            for (int n = 0; n < 5; ++n) {
                const auto result = each.Get(n % 2 ? "/api/summary" : "/api/rows?limit=50");
                if (result && result->status == 200) ++answered;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), kClients * 5);
    EXPECT_EQ(Body(client.Get("/api/summary"))["line"]["in_doubt"], 1);

    // Nothing it did changed a row.
    auto store = OpenOrFail(m_path, TestOptions("a"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->List({}).Value().size(), 5u);
    EXPECT_EQ(server.Stop(), 0);
}

// A connection from the loopback address `source` (each client of a line
// has its own address) that sends `bytes` and holds; -1 when it cannot.
int Hold(int port, const std::string& source, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server sends on `fd` until it closes it.
std::string ReadToClose(int fd) {
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

TEST_F(LineServerTest, AThousandIdleOrSlowConnectionsHoldUpNoOtherRequest) {
    Fill();
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 1200u) << "this test holds 1,000 connections";

    // Long enough that no held connection times out while the test runs.
    Server server(Args({"--idle-timeout", "600"}));
    ASSERT_NE(server.Port(), 0);
    // Half say nothing, half send part of a request's header; fifty from each address.
    constexpr int kHeld = 1000;
    const std::string partial = "GET /api/summary HTTP/1.1\r\nHost: line\r\nX-Slow: ";
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        const std::string source = "127.1." + std::to_string(i / 50) + "." + std::to_string(1 + i % 50);
        held.push_back(Hold(server.Port(), source, i % 2 ? partial : std::string()));
        ASSERT_GE(held.back(), 0) << "connection " << i;
    }

    // Every other request is answered meanwhile (how fast: bench_line).
    httplib::Client client("127.0.0.1", server.Port());
    for (int i = 0; i < 20; ++i) {
        const auto summary = client.Get("/api/summary");
        ASSERT_TRUE(summary) << "request " << i;
        EXPECT_EQ(summary->status, 200);
        const auto page = client.Get("/page.js");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }
    // The slow ones were held all along: their requests end and are answered.
    for (int i = 1; i < 20; i += 2) {
        const std::string rest = "1\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(write(held[i], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        EXPECT_EQ(ReadToClose(held[i]).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "held connection " << i;
    }
    for (int fd : held) close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LineServerTest, OneClientAddressHoldsOnlyItsShareAndSilentConnectionsAreClosed) {
    Fill();
    Server server(Args({"--idle-timeout", "1"}));
    ASSERT_NE(server.Port(), 0);
    std::vector<int> held;
    for (unsigned i = 0; i < kMaxPerClient; ++i) {
        held.push_back(Hold(server.Port(), "127.2.0.1", "GET / HTTP/1.1\r\nHost: line\r\n"));
        ASSERT_GE(held.back(), 0);
    }
    // One more from the same address is closed unanswered; another address is served.
    const int extra = Hold(server.Port(), "127.2.0.1", "GET / HTTP/1.1\r\nHost: line\r\n\r\n");
    if (extra >= 0) {
        EXPECT_EQ(ReadToClose(extra), "");
        close(extra);
    }
    const int other = Hold(server.Port(), "127.2.0.2", "GET / HTTP/1.1\r\nHost: line\r\nConnection: close\r\n\r\n");
    ASSERT_GE(other, 0);
    EXPECT_EQ(ReadToClose(other).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    close(other);
    // A header that stops coming is closed after the idle time-out, unanswered.
    for (int fd : held) {
        EXPECT_EQ(ReadToClose(fd), "");
        close(fd);
    }
}

TEST_F(LineServerTest, ALedgerThatCannotBeReadIsNamedUntilItCanBe) {
    Server server(Args());
    ASSERT_NE(server.Port(), 0);
    httplib::Client client("127.0.0.1", server.Port());
    const auto missing = client.Get("/api/summary");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 503);
    EXPECT_EQ(Body(missing)["error"], "Ledger " + m_path + " does not exist");
    EXPECT_EQ(client.Get("/")->status, 200) << "the page itself still comes, to say why";

    Fill();
    const auto found = client.Get("/api/summary");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(Body(found)["line"]["in_doubt"], 1);
}

TEST_F(LineServerTest, ASharedLedgerIsServedAndNeverMadeByTheViewer) {
    std::string error;
    auto* pgServer = pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(pgServer) << error;
    const std::string connection = pgtesting::NewDatabase(*pgServer, &error);
    ASSERT_FALSE(connection.empty()) << error;
    {
        // Now, so that the summary counts them as today's.
        auto options = [&](const char* station) {
            PgLedgerOptions o = pgtesting::PgTestOptions(connection, station);
            o.clock = nullptr;
            return o;
        };
        auto a = OpenPgLedger(options("a"));
        auto b = OpenPgLedger(options("b"));
        ASSERT_TRUE(a.Ok() && b.Ok());
        Settle(*a.Value(), TakeOne(*a.Value(), 1, 100).id, Outcome::kWritten);
        Settle(*b.Value(), TakeOne(*b.Value(), 1, 100).id, Outcome::kWritten);
    }
    {
        Server server({"--connection", connection, "serve", "--listen", "127.0.0.1:0"});
        ASSERT_NE(server.Port(), 0);
        httplib::Client client("127.0.0.1", server.Port());
        const Json summary = Body(client.Get("/api/summary"));
        ASSERT_TRUE(summary.is_object());
        EXPECT_EQ(summary["stations"].size(), 2u) << summary.dump();
        EXPECT_EQ(Ids(client.Get("/api/rows")).size(), 3u);  // b passed over a's MAC: a skipped row
    }
    // A database without a ledger stays without one: the page says so, each time.
    const std::string empty = pgtesting::NewDatabase(*pgServer, &error);
    Server none({"--connection", empty, "serve", "--listen", "127.0.0.1:0"});
    ASSERT_NE(none.Port(), 0);
    httplib::Client client("127.0.0.1", none.Port());
    for (int i = 0; i < 2; ++i) {
        const auto missing = client.Get("/api/summary");
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 503);
        EXPECT_NE(missing->body.find("holds no Korvo ledger"), std::string::npos) << missing->body;
    }
}

}  // namespace
}  // namespace korvo::ledger
