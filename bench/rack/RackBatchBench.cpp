// A rack at once: 1,000 emulated devices (500 NVR over HTTP, 500 IPC over
// TQDevLink, each on a loopback address of its own), Set MAC and Set SN each,
// provisioned by `korvo-cli batch` in a child process. Peers, each printed
// beside it with the ratio:
//   - the same 1,000 one after another through the engine (a station, one
//     MAC taken per device, as the window takes them);
//   - the same 1,000 through the engine as a batch runs them, with read-back
//     against without (Job::readBack off), each on a fresh rack;
//   - the floor: the measured cost of one device's requests on loopback (the
//     NVR's four HTTP exchanges, the IPC's TQDevLink login, two reads, two
//     writes and logout), times the devices, divided by the cores.
// Also the emulator's threads and memory during the batch (the fleet runs in
// this process, its devices on the emulator's shared event loops), and a
// check that every device is ok, every MAC distinct and the ledger clean.
//
//   bench_rack [devices] [jobs]      (default 1000 devices, 16 jobs)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <TQDevLink.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/OutcomeWaiter.h>
#include <korvo/provision/DeviceLibrary.h>
#include <korvo/station/Station.h>
#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpRequest.h>

#include "../BenchFigures.h"
#include "../CliBatch.h"
#include "../TqLoginWait.h"


namespace {

namespace fs = std::filesystem;
using benchfigures::Clock;
using benchfigures::MsSince;
using namespace std::chrono_literals;

constexpr korvo::MacAddress kBegin{{0x00, 0x11, 0x22, 0x00, 0x00, 0x00}};
constexpr korvo::MacAddress kEnd{{0x00, 0x11, 0x23, 0x00, 0x00, 0x00}};

std::string AddressOf(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

std::vector<devsim::DeviceConfig> RackConfigs(int devices) {
    std::vector<devsim::DeviceConfig> configs;
    for (int i = 0; i < devices; ++i) {
        devsim::DeviceConfig config;
        config.name = "rack-" + std::to_string(i);
        config.type = i % 2 == 0 ? "NVR" : "IPC";
        config.address = AddressOf(i);
        char mac[24];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", (i >> 8) & 255, i & 255);
        config.mac = mac;
        configs.push_back(config);
    }
    return configs;
}

// A station folder with the range [kBegin, kEnd).
std::string MakeStation(const fs::path& root, const std::string& name) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    const std::string settings = (folder / "Account.ini").string();
    if (!korvo::StoreSettingsAtClose(settings, 0, "", "", "", kEnd) || !korvo::StoreBeginMac(settings, kBegin)) {
        std::fprintf(stderr, "cannot write %s\n", settings.c_str());
        std::exit(1);
    }
    return folder.string();
}

// The emulator's threads and resident memory (this process) while a run lasts.
class Sampler {
public:
    Sampler() : m_thread([this] { Loop(); }) {}
    ~Sampler() { Stop(); }
    void Stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    long threads = 0, rssKb = 0;  // the highest seen

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            std::ifstream status("/proc/self/status");
            std::string key;
            long value = 0;
            while (status >> key) {
                if (key == "Threads:" && status >> value) threads = std::max(threads, value);
                if (key == "VmRSS:" && status >> value) rssKb = std::max(rssKb, value);
            }
            m_wake.wait_for(lock, 20ms, [&] { return m_stop; });
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// korvo-cli batch over the rack; its seconds, or a negative number when it
// did not end with every device ok.
double RunBatch(const std::string& station, const std::string& csv, int jobs) {
    const benchfigures::CliBatchRun run =
        benchfigures::RunCliBatch(KORVO_CLI_PROGRAM, station, csv, jobs, /*captureErrors=*/false);
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::printf("korvo-cli's own processor time: %.2f s user, %.2f s system\n", cpu(run.usage.ru_utime),
                cpu(run.usage.ru_stime));
    if (!run.ok) {
        std::fprintf(stderr, "korvo-cli batch ended with %d: see %s/batch.out\n", run.exitCode, station.c_str());
        return -run.seconds;
    }
    return run.seconds;
}

// The same devices one after another through the engine; its seconds, and
// the jobs that did not write both.
double RunOneAfterAnother(const std::string& station, const std::vector<std::unique_ptr<devsim::Device>>& devices,
                          const std::vector<devsim::DeviceConfig>& configs, int& failures) {
    struct Yes : korvo::provision::OperatorPrompts {
        bool ConfirmSnOnOtherDevice(const korvo::provision::SnQuestion&) override { return true; }
        bool ReplaceHeldMac(const korvo::provision::ReworkQuestion&) override { return true; }
    } yes;
    korvo::provision::OutcomeWaiter waiter;
    korvo::station::Station st(station + "/Account.ini", yes, waiter);
    if (!st.OpenLedger().Ok()) return -1;
    const auto start = Clock::now();
    for (size_t i = 0; i < devices.size(); ++i) {
        korvo::provision::Job job;
        job.deviceType = configs[i].type == "NVR" ? korvo::DeviceType::kNvr : korvo::DeviceType::kIpc;
        const std::string address = configs[i].address;
        unsigned a, b, c, d;
        std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        job.deviceIp = a << 24 | b << 16 | c << 8 | d;
        const std::string port = std::to_string(devices[i]->Port());
        job.port.assign(port.begin(), port.end());
        job.user = u"admin";
        job.password = u"admin";
        const std::string sn = "SEQ-" + std::to_string(i);
        job.sn.assign(sn.begin(), sn.end());
        job.setMac = job.setSn = true;
        job.range = {korvo::LoadAccountSettings(station + "/Account.ini").macBegin, kEnd, ""};
        if (st.Run(job) == 0) {
            ++failures;
            continue;
        }
        auto outcome = waiter.Next(30s);
        if (!outcome || outcome->mac != korvo::provision::Step::kSucceeded ||
            outcome->sn != korvo::provision::Step::kSucceeded) {
            ++failures;
        }
    }
    return MsSince(start) / 1000;
}

// Every job's outcome, kept in the order they come (jobs run at once).
class OutcomeQueue : public korvo::provision::EngineListener {
public:
    void OnOutcome(const korvo::provision::Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
        m_changed.notify_all();
    }
    std::optional<korvo::provision::Outcome> Next(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_outcomes.empty(); })) return std::nullopt;
        korvo::provision::Outcome outcome = m_outcomes.front();
        m_outcomes.pop_front();
        return outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<korvo::provision::Outcome> m_outcomes;
};

// The same devices through a station in this process, `jobs` at once (as
// korvo-cli batch runs them), with or without reading each device back after
// its writes; its seconds, and the jobs that did not write both.
double RunAtOnce(const std::string& station, const std::vector<std::unique_ptr<devsim::Device>>& devices,
                 const std::vector<devsim::DeviceConfig>& configs, int jobs, bool readBack, int& failures) {
    struct Yes : korvo::provision::OperatorPrompts {
        bool ConfirmSnOnOtherDevice(const korvo::provision::SnQuestion&) override { return true; }
        bool ReplaceHeldMac(const korvo::provision::ReworkQuestion&) override { return true; }
    } yes;
    OutcomeQueue waiter;
    korvo::station::StationOptions options;
    options.macBlock = jobs;
    korvo::station::Station st(station + "/Account.ini", yes, waiter, options);
    if (!st.OpenLedger().Ok()) return -1;
    const korvo::MacRange range{korvo::LoadAccountSettings(station + "/Account.ini").macBegin, kEnd, ""};
    const auto start = Clock::now();
    size_t next = 0;
    int running = 0;
    while (next < devices.size() || running > 0) {
        while (running < jobs && next < devices.size()) {
            const size_t i = next++;
            korvo::provision::Job job;
            job.deviceType = configs[i].type == "NVR" ? korvo::DeviceType::kNvr : korvo::DeviceType::kIpc;
            unsigned a, b, c, d;
            std::sscanf(configs[i].address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
            job.deviceIp = a << 24 | b << 16 | c << 8 | d;
            const std::string port = std::to_string(devices[i]->Port());
            job.port.assign(port.begin(), port.end());
            job.user = u"admin";
            job.password = u"admin";
            const std::string sn = "ONCE-" + std::to_string(i);
            job.sn.assign(sn.begin(), sn.end());
            job.setMac = job.setSn = true;
            job.range = range;
            job.readBack = readBack;
            if (st.Run(job) == 0) {
                ++failures;
                continue;
            }
            ++running;
        }
        if (running == 0) break;
        auto outcome = waiter.Next(30s);
        if (!outcome) {
            failures += running;
            break;
        }
        --running;
        if (outcome->mac != korvo::provision::Step::kSucceeded || outcome->sn != korvo::provision::Step::kSucceeded) {
            ++failures;
        }
    }
    const double seconds = MsSince(start) / 1000;
    st.Close();
    return seconds;
}

// A fresh rack, run once through RunAtOnce; its seconds.
double FreshRackAtOnce(const fs::path& root, const std::string& name, const std::vector<devsim::DeviceConfig>& configs,
                       int jobs, bool readBack, int& failures) {
    devsim::Fleet fleet(nullptr);
    std::string error;
    if (!fleet.Start(configs, &error)) {
        std::fprintf(stderr, "the fleet did not start: %s\n", error.c_str());
        std::exit(1);
    }
    const double seconds = RunAtOnce(MakeStation(root, name), fleet.Devices(), configs, jobs, readBack, failures);
    fleet.Stop();
    return seconds;
}

// One NVR's requests, as the engine sends them: the status page, the MAC,
// port and SN commands.
bool NvrRequests(const std::string& address, uint16_t port) {
    korvo::web::CHttpRequest request;
    const std::string credentials = korvo::web::MakeBasicCredentials(u"admin", u"admin");
    const std::string base = "http://" + address + ":" + std::to_string(port);
    for (const char* path : {"/ini.htm", "/vb.htm?mac=00:11:22:33:44:55&netip=192.168.1.10",
                             "/vb.htm?httpport=80&rtspport=554", "/vb.htm?setlongsesn=SN-FLOOR"}) {
        if (!korvo::web::Get(request, base + path, credentials).Ok()) return false;
    }
    return true;
}

// One IPC's requests: login, the two reads, the two writes, logout.
bool IpcRequests(const std::string& address, uint16_t port) {
    benchfigures::LoginWait wait;
    const TQ_HANDLE h = benchfigures::LogIn(address.c_str(), port, wait);
    TQ_NET_P2PInfo p2p{};
    TQ_NET_NetParam net{};
    bool ok = wait.event == TQ_NET_EVENT_LOGIN_OK && TQ_NET_GetP2P(h, &p2p) == 1 && TQ_NET_GetNetParam(h, 0, &net) == 1;
    std::snprintf(net.szMac, sizeof net.szMac, "00:11:22:33:44:55");
    ok = ok && TQ_NET_SetNetParam(h, 0, &net) == 1 && TQ_NET_SetP2P(h, &p2p) == 1;
    return TQ_NET_Logout(h) == 1 && ok;
}

// The median milliseconds of `rounds` calls of `requests`.
template <class F>
double MedianMs(int rounds, F requests) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!requests()) {
            std::fprintf(stderr, "a floor request failed\n");
            std::exit(1);
        }
        ms.push_back(MsSince(start));
    }
    return benchfigures::Summarise(ms).median;
}

bool LedgerSound(const std::string& station, size_t* written) {
    auto store = korvo::ledger::OpenSqliteLedger(station + "/" + korvo::ledger::kLedgerFileName);
    if (!store) return false;
    korvo::ledger::AttemptFilter filter;
    filter.outcome = korvo::ledger::Outcome::kWritten;
    auto rows = store.Value()->List(filter);
    auto check = store.Value()->Check();
    if (!rows || !check) return false;
    std::set<uint64_t> macs;
    for (const auto& row : rows.Value()) {
        if (row.item == korvo::ledger::Item::kMac && row.mac) macs.insert(korvo::MacToNumber(*row.mac));
    }
    *written = macs.size();
    return check.Value().Clean();
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    // A thousand listening devices and their connections.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const std::vector<devsim::DeviceConfig> configs = RackConfigs(devices);
    const auto fleetStart = Clock::now();
    devsim::Fleet fleet(nullptr);
    std::string error;
    if (!fleet.Start(configs, &error)) {
        std::fprintf(stderr, "the fleet did not start: %s\n", error.c_str());
        return 1;
    }
    const double fleetMs = MsSince(fleetStart);
    const auto& running = fleet.Devices();

    char rootTemplate[] = "/tmp/korvo-bench-rack-XXXXXX";
    const fs::path root = mkdtemp(rootTemplate);
    const std::string batchStation = MakeStation(root, "batch");
    const std::string csv = batchStation + "/rack.csv";
    {
        std::ofstream file(csv);
        file << "type,address,port,user,password,sn\n";
        for (size_t i = 0; i < running.size(); ++i) {
            file << configs[i].type << ',' << configs[i].address << ',' << running[i]->Port() << ",admin,admin,SN-"
                 << i << '\n';
        }
    }

    Sampler sampler;
    const double batch = RunBatch(batchStation, csv, jobs);
    sampler.Stop();
    size_t batchWritten = 0;
    const bool batchSound = LedgerSound(batchStation, &batchWritten);

    korvo::provision::StartLibrary();
    int failures = 0;
    const std::string sequentialStation = MakeStation(root, "one-after-another");
    const double sequential = RunOneAfterAnother(sequentialStation, running, configs, failures);
    const double nvrMs = MedianMs(50, [&] { return NvrRequests(configs[0].address, running[0]->Port()); });
    const double ipcMs = MedianMs(50, [&] { return IpcRequests(configs[1].address, running[1]->Port()); });
    fleet.Stop();
    // What reading every device back costs: the same rack, fresh, through
    // the engine as a batch runs it, with read-back and without.
    int readFailures = 0, unreadFailures = 0;
    const double unread = FreshRackAtOnce(root, "unread", configs, jobs, false, unreadFailures);
    const double read = FreshRackAtOnce(root, "read", configs, jobs, true, readFailures);
    failures += readFailures + unreadFailures;
    korvo::provision::EndLibrary();
    fs::remove_all(root);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int nvrs = (devices + 1) / 2, ipcs = devices / 2;
    const double floor = (nvrs * nvrMs + ipcs * ipcMs) / 1000 / cores;
    const double seconds = std::abs(batch);
    std::printf("A rack of %d emulated devices (%d NVR, %d IPC), Set MAC + Set SN each, %u cores\n", devices, nvrs,
                ipcs, cores);
    std::printf("%-52s %10s %12s\n", "", "seconds", "devices/s");
    std::printf("%-52s %10.2f %12.1f\n", ("korvo-cli batch --jobs " + std::to_string(jobs)).c_str(), seconds,
                devices / seconds);
    std::printf("%-52s %10.2f %12.1f\n", "peer: one after another through the engine", sequential,
                devices / sequential);
    std::printf("%-52s %10.2f\n", "ratio one after another / batch", sequential / seconds);
    std::printf("%-52s %10.3f %12.1f\n", "floor: one device's requests x devices / cores", floor, devices / floor);
    std::printf("%-52s %10.2f\n", "ratio batch / floor", seconds / floor);
    std::printf("%-52s %10.2f %12.1f\n", ("engine, " + std::to_string(jobs) + " at once, with read-back").c_str(), read,
                devices / read);
    std::printf("%-52s %10.2f %12.1f\n", "peer: the same without read-back", unread, devices / unread);
    std::printf("%-52s %10.2f   (goal <= 1.10, and within 1 s: %+.2f s)\n", "ratio with / without read-back",
                read / unread, read - unread);
    std::printf("one device's requests on loopback: NVR %.3f ms, IPC %.3f ms (medians of 50)\n", nvrMs, ipcMs);
    std::printf("emulator during the batch: %ld threads, %.1f MB resident (fleet started in %.0f ms)\n",
                sampler.threads, sampler.rssKb / 1024.0, fleetMs);
    std::printf("batch: %s, %zu MACs written, all distinct; ledger %s\n", batch > 0 ? "every device ok" : "NOT ALL OK",
                batchWritten, batchSound ? "clean" : "NOT CLEAN");
    if (failures) std::printf("FAILED jobs one after another: %d\n", failures);
    return batch > 0 && batchSound && batchWritten == static_cast<size_t>(devices) && failures == 0 ? 0 : 1;
}
