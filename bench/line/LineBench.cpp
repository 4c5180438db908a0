// What the line's page costs over a big ledger: korvo-ledger serve asked
// over HTTP on loopback, with 1,000,000 rows (LineLedgerGenerator.h) in the
// ledger.
//
// 1. The summary API (/api/summary): median and p90. Goal: at most 50 ms.
//    Beside it the same ledger with the indexes of schema 1 only, to show
//    what the summary's indexes (schema 2) buy.
// 2. The last 50 rows (/api/rows?limit=50): median and p90. Goal: 20 ms.
// 3. korvo-ledger list --limit 50, the program started each time as a
//    script would, for comparison.
// 4. The page (/, /page.js), the last 50 rows and the summary while 1,000
//    other connections are held open (half idle, half in the middle of a
//    request's header, 50 from each client address): median and p99 beside
//    the same requests with none held. Goal: median 10 ms, p99 50 ms.
//
//   bench_line [rows] [requests]      (defaults 1000000 and 50)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <sqlite3.h>

#include "../BenchFigures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LineLedgerGenerator.h"

namespace {

using benchfigures::Clock;
using benchfigures::Figures;
using benchfigures::MsSince;
using benchfigures::Summarise;

// korvo-ledger serve on a free loopback port, until this ends.
class Server {
public:
    explicit Server(const std::string& ledger) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(KORVO_LEDGER_PROGRAM, KORVO_LEDGER_PROGRAM, "--ledger", ledger.c_str(), "serve", "--listen",
                  "127.0.0.1:0", "--range", "00:11:22:00:00:00", "00:11:22:ff:ff:ff", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        const size_t at = line.find("127.0.0.1:");
        if (at != std::string::npos) m_port = std::atoi(line.c_str() + at + 10);
    }
    ~Server() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};

std::vector<double> Times(int port, const char* path, int requests);

// `requests` answers of `path`, after three not counted.
Figures Measure(int port, const char* path, int requests) { return Summarise(Times(port, path, requests)); }

Figures MeasureList(const std::string& ledger, int runs) {
    std::vector<double> ms;
    for (int i = -1; i < runs; ++i) {
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            execl(KORVO_LEDGER_PROGRAM, KORVO_LEDGER_PROGRAM, "--ledger", ledger.c_str(), "list", "--limit", "50",
                  nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_line: korvo-ledger list failed\n");
            std::exit(1);
        }
        if (i >= 0) ms.push_back(MsSince(start));
    }
    return Summarise(ms);
}

// The p-th percentile of `ms`, which must not be empty.
double Percentile(std::vector<double> ms, double p) {
    std::sort(ms.begin(), ms.end());
    const size_t at = static_cast<size_t>(p / 100 * static_cast<double>(ms.size() - 1) + 0.5);
    return ms[std::min(at, ms.size() - 1)];
}

// `requests` times of `path`, after three not counted.
std::vector<double> Times(int port, const char* path, int requests) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    std::vector<double> ms;
    for (int i = -3; i < requests; ++i) {
        const auto start = Clock::now();
        const auto result = client.Get(path);
        const double took = MsSince(start);
        if (!result || result->status != 200) {
            std::fprintf(stderr, "bench_line: %s failed\n", path);
            std::exit(1);
        }
        if (i >= 0) ms.push_back(took);
    }
    return ms;
}

// `count` connections to the server, each from a loopback address shared by
// 50: the even ones idle, the odd ones part of the way into a request's header.
std::vector<int> HoldConnections(int port, int count) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const std::string partial = "GET /api/summary HTTP/1.1\r\nHost: line\r\nX-Slow: ";
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (static_cast<uint32_t>(i / 50) << 8) |
                                     static_cast<uint32_t>(1 + i % 50));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            (i % 2 == 1 && write(fd, partial.data(), partial.size()) != static_cast<ssize_t>(partial.size()))) {
            std::fprintf(stderr, "bench_line: connection %d could not be held\n", i);
            std::exit(1);
        }
        held.push_back(fd);
    }
    return held;
}

void Print(const char* what, const Figures& f, double goal) {
    if (goal > 0) {
        std::printf("  %-44s %8.2f ms %8.2f ms %6.0f ms   %5.2f   %5.2f\n", what, f.median, f.p90, goal,
                    f.median / goal, f.p90 / goal);
    } else {
        std::printf("  %-44s %8.2f ms %8.2f ms\n", what, f.median, f.p90);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 50;
    const auto folder = std::filesystem::temp_directory_path() / ("korvo-bench-line-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string ledger = (folder / "KorvoLedger.db").string();
    const std::string older = (folder / "schema1" / "KorvoLedger.db").string();

    const auto made = Clock::now();
    if (const std::string why = korvo::bench::GenerateLineLedger(ledger, rows); !why.empty()) {
        std::fprintf(stderr, "bench_line: %s\n", why.c_str());
        return 1;
    }
    std::printf("ledger of %lld rows made in %.1f s (%.0f MB)\n", rows, MsSince(made) / 1000,
                static_cast<double>(std::filesystem::file_size(ledger)) / 1e6);
    // The same rows as a ledger of schema 1 left them: without the summary's indexes.
    std::filesystem::create_directories(std::filesystem::path(older).parent_path());
    std::filesystem::copy_file(ledger, older);
    sqlite3* db = nullptr;
    sqlite3_open(older.c_str(), &db);
    sqlite3_exec(db,
                 "DROP TRIGGER attempts_used_insert; DROP TRIGGER attempts_used_update; "
                 "DROP TRIGGER attempts_used_delete; DROP TRIGGER attempts_count_insert; "
                 "DROP TRIGGER attempts_count_update; DROP TRIGGER attempts_count_delete; "
                 "DROP TABLE used_mac_blocks; DROP TABLE attempt_counts; DROP INDEX attempts_outcome_time; "
                 "PRAGMA user_version = 1",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);

    std::fflush(stdout);  // the children must not print it again
    Figures summary, rowsFigures, summaryOld, list;
    {
        Server server(ledger);
        if (server.Port() == 0) return 1;
        summary = Measure(server.Port(), "/api/summary", requests);
        rowsFigures = Measure(server.Port(), "/api/rows?limit=50", requests);
    }
    {
        Server server(older);
        if (server.Port() == 0) return 1;
        summaryOld = Measure(server.Port(), "/api/summary", requests);
    }
    list = MeasureList(ledger, requests);

    // The same requests with none held, then with 1,000 held.
    constexpr int kHeld = 1000;
    const char* const heldPaths[] = {"/", "/page.js", "/api/rows?limit=50", "/api/summary"};
    std::vector<std::vector<double>> free, busy;
    {
        Server server(ledger);
        if (server.Port() == 0) return 1;
        for (const char* path : heldPaths) free.push_back(Times(server.Port(), path, requests));
        const std::vector<int> held = HoldConnections(server.Port(), kHeld);
        for (const char* path : heldPaths) busy.push_back(Times(server.Port(), path, requests));
        for (int fd : held) close(fd);
    }

    std::printf("\nkorvo-ledger serve over %lld rows, %d requests each (HTTP on loopback, one client)\n", rows,
                requests);
    std::printf("  %-44s %11s %11s %9s   %s\n", "", "median", "p90", "goal", "median/goal  p90/goal");
    Print("summary API (/api/summary)", summary, 50);
    Print("  same rows as schema 1 left them", summaryOld, 50);
    std::printf("  %-44s %8.2f x   %8.2f x\n", "  schema 1 / schema 2", summaryOld.median / summary.median,
                summaryOld.p90 / summary.p90);
    Print("last 50 rows API (/api/rows?limit=50)", rowsFigures, 20);
    Print("korvo-ledger list --limit 50 (a process each)", list, 0);
    std::printf("  %-44s %8.2f x   %8.2f x\n", "  list / last-50 API", list.median / rowsFigures.median,
                list.p90 / rowsFigures.p90);

    std::printf("\nthe same server with %d other connections held (half idle, half mid-header), %d requests each\n",
                kHeld, requests);
    std::printf("  %-30s %10s %10s %10s %10s %7s %7s\n", "", "median", "p99", "none held", "none p99",
                "med/10", "p99/50");
    for (size_t i = 0; i < std::size(heldPaths); ++i) {
        const double median = Percentile(busy[i], 50), p99 = Percentile(busy[i], 99);
        std::printf("  %-30s %7.2f ms %7.2f ms %7.2f ms %7.2f ms %7.2f %7.2f\n", heldPaths[i], median, p99,
                    Percentile(free[i], 50), Percentile(free[i], 99), median / 10, p99 / 50);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
