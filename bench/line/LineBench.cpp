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
//
//   bench_line [rows] [requests]      (defaults 1000000 and 50)
#include <signal.h>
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

// `requests` answers of `path`, after three not counted.
Figures Measure(int port, const char* path, int requests) {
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
    return Summarise(ms);
}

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
    std::filesystem::remove_all(folder);
    return 0;
}
