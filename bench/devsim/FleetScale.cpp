// The emulator at rack scale: starts the devsim program with a generated
// fleet (default 500 NVRs and 500 IPCs), and prints its threads and memory
// when ready, and again after every device has answered a client (an NVR its
// status page, an IPC a login and its network record), beside the limits
// they are held to and the per-device threads of a server that gives each
// device threads of its own (an acceptor and a pool dispatcher: 2 per
// device, and the main thread).
//
// Usage: bench_devsim_fleet [nvr=500] [ipc=500] [client threads=8]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <korvo/tqwire/TqWire.h>

#include "../BenchFigures.h"

// Passed to posix_spawn so that devsim inherits this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Compared against the peak resident size (VmHWM), not the current one.
constexpr double kMemoryLimitMb = 100;

// One CSV row from devsim. Any type other than "NVR" is asked as an IPC in main.
struct Row {
    std::string type, address;
    uint16_t port = 0;
};

struct ProcessFigures {
    int threads = -1;
    double rssMb = 0, peakMb = 0;
};

// Parses Linux /proc/<pid>/status. The kB figures become MB by dividing by 1024, so "VmRSS: 51200
// kB" gives 50.0. std::stoi and std::stod skip the leading blanks and stop at " kB". threads stays
// -1 if the file cannot be read, for example after the process has exited.
ProcessFigures FiguresOf(pid_t pid) {
    ProcessFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a prefix test, and substr(8) drops the "Threads:" label.
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) f.rssMb = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) f.peakMb = std::stod(line.substr(6)) / 1024;
    }
    return f;
}

// Starts devsim; its output goes to a pipe read until the ready line.
pid_t StartDevsim(const std::vector<std::string>& args, int* out) {
    // The child gets the write end as its stdout, and the parent keeps the read end.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The child drops its inherited read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> all = {DEVSIM_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // DEVSIM_PROGRAM serves both as the path spawned and as argv[0]. On failure pid is -1, but the
    // read end is still handed back through *out.
    if (posix_spawn(&pid, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    // The parent must close its own write end after spawning. Otherwise read would never see end
    // of file when devsim dies, and WaitForReady would block until poll times out.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// Appends devsim's output until the ready marker appears. The 60 s limit applies to each poll, not
// to the whole wait. End of file, a read error or a poll timeout returns false, and the partial
// output is left for main's error message.
bool WaitForReady(int fd, std::string* output) {
    while (output->find("devsim: ready (") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        output->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Skips the header line and takes the first three comma-separated fields of each line. Any later
// fields are ignored.
std::vector<Row> ReadBatchFile(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line)) {
        std::stringstream split(line);
        Row r;
        std::string port;
        std::getline(split, r.type, ',');
        std::getline(split, r.address, ',');
        std::getline(split, port, ',');
        r.port = static_cast<uint16_t>(std::stoi(port));
        rows.push_back(r);
    }
    return rows;
}

// Connect, write and read each get their own 5 s deadline. Because of "Connection: close", the
// device ends the answer by closing. Success needs the exact status line at the start of the
// answer.
bool AskNvr(const Row& r) {
    int fd = -1;
    if (tqwire::Connect(r.address, r.port, tqwire::Deadline::In(5s), -1, &fd) != tqwire::IoError::kNone) return false;
    const std::string request = "GET /ini.htm HTTP/1.1\r\nHost: " + r.address +
                                "\r\nAuthorization: Basic YWRtaW46MTIzNDU2\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (tqwire::WriteAll(fd, request.data(), request.size(), tqwire::Deadline::In(5s), -1) == tqwire::IoError::kNone) {
        char buffer[4096];
        const auto deadline = tqwire::Deadline::In(5s);
        // This single deadline bounds the whole read loop, not each read.
        while (tqwire::WaitReadable(fd, deadline, -1) == tqwire::IoError::kNone) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

// Logs in, then asks for the network record on the same connection. The login payload is zeroed,
// with the user in the first 32 bytes and the password in the next 36.
bool AskIpc(const Row& r) {
    int fd = -1;
    if (tqwire::Connect(r.address, r.port, tqwire::Deadline::In(5s), -1, &fd) != tqwire::IoError::kNone) return false;
    tqwire::Frame login, ask, reply;
    login.command = tqwire::kLogin;
    login.payload.assign(tqwire::kLoginPayload, 0);
    tqwire::SetFieldText(&login.payload[0], 32, "admin");
    tqwire::SetFieldText(&login.payload[32], 36, "123456");
    ask.command = tqwire::kGetNetParam;
    ask.payload.assign(tqwire::kChannelPayload, 0);
    bool ok = true;
    // The && chain short-circuits. After the first failure, no further frame is written or read,
    // and ok stays false.
    for (const tqwire::Frame* f : {&login, &ask}) {
        ok = ok && tqwire::WriteFrame(fd, *f, tqwire::Deadline::In(5s), -1) == tqwire::IoError::kNone &&
             tqwire::ReadFrame(fd, &reply, tqwire::kMaxPayload, tqwire::Deadline::In(5s), -1) ==
                 tqwire::IoError::kNone &&
             reply.status == tqwire::kOk;
    }
    ::close(fd);
    return ok;
}

// The reference is a server with two threads per device plus one main thread. For 1000 devices
// that is 2001, so 20 threads gives a ratio of about 0.0100.
void PrintFigures(const char* when, const ProcessFigures& f, size_t devices) {
    const auto perDevice = static_cast<double>(2 * devices + 1);
    std::printf("  %-28s threads %4d   (threads of its own per device: %.0f; ratio %.4f)\n", when, f.threads,
                perDevice, f.threads / perDevice);
    std::printf("  %-28s memory  %6.1f MB now, %6.1f MB at most   (limit %.0f MB; ratio %.2f)\n", "", f.rssMb,
                f.peakMb, kMemoryLimitMb, f.peakMb / kMemoryLimitMb);
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi yields 0 for non-numeric text. The fleet sizes are not clamped, but the client
    // count is held at 1 or more.
    const int nvr = argc > 1 ? std::atoi(argv[1]) : 500;
    const int ipc = argc > 2 ? std::atoi(argv[2]) : 500;
    const int clients = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    // The process id keeps concurrent runs from sharing a CSV.
    const std::string csv = "/tmp/bench-devsim-fleet-" + std::to_string(::getpid()) + ".csv";

    // Measured from before the spawn, so the ready time includes devsim's start and fleet
    // generation.
    const auto start = benchfigures::Clock::now();
    int out = -1;
    const pid_t pid = StartDevsim({"--generate", "nvr:" + std::to_string(nvr) + ",ipc:" + std::to_string(ipc),
                                   "--first", "127.4.0.1", "--csv", csv, "--quiet"},
                                  &out);
    std::string output;
    if (pid < 0 || !WaitForReady(out, &output)) {
        std::fprintf(stderr, "devsim did not get ready:\n%s", output.c_str());
        // The pid > 0 test avoids calling kill with -1 after a failed spawn.
        if (pid > 0) ::kill(pid, SIGKILL);
        return 1;
    }
    const double readyMs = benchfigures::MsSince(start);
    // The device count comes from the CSV rows, not from the arguments.
    const std::vector<Row> rows = ReadBatchFile(csv);
    std::printf("devsim --generate nvr:%d,ipc:%d: %zu devices ready in %.0f ms\n", nvr, ipc, rows.size(), readyMs);
    PrintFigures("when ready", FiguresOf(pid), rows.size());

    // Every device answers once, from `clients` threads at once; the
    // emulator's figures are taken while they run and after.
    std::atomic<size_t> next{0}, answered{0};
    std::atomic<int> mostThreads{0};
    const auto load = benchfigures::Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            // next++ hands each index to exactly one thread, and every thread stops once the index
            // passes the last row.
            for (size_t i; (i = next++) < rows.size();) {
                answered += (rows[i].type == "NVR" ? AskNvr(rows[i]) : AskIpc(rows[i])) ? 1 : 0;
                // Every 50th index samples devsim's thread count, keeping the larger of the stored
                // and sampled values.
                if (i % 50 == 0) mostThreads = std::max(mostThreads.load(), FiguresOf(pid).threads);
            }
        });
    }
    for (auto& t : threads) t.join();
    const double loadMs = benchfigures::MsSince(load);
    std::printf("every device asked once from %d client threads: %zu of %zu answered in %.0f ms (%.0f devices/s)\n",
                clients, answered.load(), rows.size(), loadMs, rows.size() * 1000.0 / loadMs);
    ProcessFigures after = FiguresOf(pid);
    // The figure reported is the higher of the count after the load and the highest count sampled
    // during it.
    after.threads = std::max(after.threads, mostThreads.load());
    PrintFigures("under load (most threads)", after, rows.size());

    ::kill(pid, SIGTERM);
    // waitpid reaps the terminated devsim before its pipe is closed and the CSV removed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    std::remove(csv.c_str());
    // Exits with 0 only if every row answered.
    return answered.load() == rows.size() ? 0 : 1;
}
