// Discovery of a rack: the devsim program runs N emulated devices (default
// 1000) from a fleet file in which every 50th device has one of the faults a
// rack brings (no device service, a factory MAC shared with its neighbour,
// its neighbour's address claimed, answers late, malformed answers, not a
// video device, another password), in a private network namespace whose
// loopback carries multicast. Prints the time from the probe to the
// complete list with identities beside the goal, the share found, the share
// of planted faults flagged, and the emulator's memory beside its limit.
//
// Usage: bench_discovery_rack [devices=1000]   (as root: it unshares the network)
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <korvo/discovery/Prober.h>

#include "../BenchFigures.h"

extern char** environ;

namespace {

constexpr double kGoalMs = 3000;
constexpr double kMemoryLimitMb = 100;

// "d7": a device's name in the rack.
std::string Name(int i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'd');
    return name;
}

std::string Address(int i) {
    return "127.2." + std::to_string((i + 1) / 256) + "." + std::to_string((i + 1) % 256);
}

// The fleet file, and for each device the flags its fault should bring.
std::string Rack(int count, std::map<std::string, uint32_t>* expected, int* planted) {
    using namespace korvo::discovery;
    std::string text;
    *planted = 0;
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:D6:00:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
        std::string name = Name(i);
        std::string device = "[";
        device += name;
        device += "]\ntype = ";
        device += i % 2 ? "IPC" : "NVR";
        device += "\naddress = " + Address(i);
        device += "\npassword = 123456\nsn = SN" + std::to_string(i) + "\n";
        uint32_t flags = 0;
        const int fault = i % 50 == 49 ? (i / 50) % 7 : -1;
        switch (fault) {
            case 0: device += "onvif = none\n"; flags = kNoService; break;
            case 1:  // shares the MAC of the device before it
                std::snprintf(mac, sizeof mac, "02:D6:00:%02X:%02X:%02X", ((i - 1) >> 16) & 0xFF,
                              ((i - 1) >> 8) & 0xFF, (i - 1) & 0xFF);
                flags = kSameMac;
                (*expected)[Name(i - 1)] = kSameMac;
                break;
            case 2:
                device += "onvif_claim = " + Address(i - 1) + "\n";
                flags = kSameAddress;
                (*expected)[Name(i - 1)] = kSameAddress;
                break;
            case 3: device += "onvif_late_ms = 600\n"; break;  // found late, nothing to flag
            case 4: device += "onvif_malformed = 1\n"; flags = kMalformed; break;
            case 5: device += "onvif_not_video = 1\n"; flags = kNotVideo; break;
            case 6: device += "password = other\n"; flags = kRefused; break;
            default: break;
        }
        if (fault >= 0) ++*planted;
        device += std::string("mac = ") + mac + "\n";
        (*expected)[name] = flags;
        text += device;
    }
    return text;
}

double RssMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvo::discovery;
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (count < 50 || count > 60000) {
        std::fprintf(stderr, "usage: bench_discovery_rack [devices 50..60000]\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo") != 0) {
        std::fprintf(stderr, "bench_discovery_rack: needs root for a private network namespace\n");
        return 1;
    }
    std::map<std::string, uint32_t> expected;
    int planted = 0;
    const std::string fleetFile = "/tmp/bench_discovery_rack." + std::to_string(::getpid()) + ".ini";
    std::ofstream(fleetFile) << Rack(count, &expected, &planted);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<std::string> args = {DEVSIM_PROGRAM, fleetFile, "--quiet"};
    std::vector<char*> argvDevsim;
    for (auto& a : args) argvDevsim.push_back(a.data());
    argvDevsim.push_back(nullptr);
    pid_t devsim = 0;
    if (posix_spawn(&devsim, DEVSIM_PROGRAM, &actions, nullptr, argvDevsim.data(), environ) != 0) return 1;
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    while (output.find("devsim: ready") == std::string::npos) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "devsim did not start:\n%s\n", output.c_str());
            return 1;
        }
        output.append(buffer, static_cast<size_t>(n));
    }

    ProbeOptions options;
    options.interfaceName = "lo";
    options.user = "admin";
    options.password = "123456";
    options.quietMs = 1000;
    options.waitMs = 10000;
    options.readers = 64;
    std::vector<FoundDevice> found;
    std::string error;
    const auto start = benchfigures::Clock::now();
    double lastAnswerMs = 0;
    options.progress = [&](size_t) { lastAnswerMs = benchfigures::MsSince(start); };
    if (!Discover(options, &found, &error)) {
        std::fprintf(stderr, "discovery failed: %s\n", error.c_str());
        return 1;
    }
    const double totalMs = benchfigures::MsSince(start);
    const double memoryMb = RssMb(devsim);
    ::kill(devsim, SIGTERM);
    ::waitpid(devsim, nullptr, 0);
    std::remove(fleetFile.c_str());

    int flaggedFaults = 0, wrong = 0;
    std::map<std::string, uint32_t> seen;
    for (const FoundDevice& d : found) {
        std::string name = d.endpoint.empty() ? "" : ScopeValue(d.scopes, "name");
        if (name.empty()) {  // an unreadable answer: which device is told by its address
            for (int i = 0; i < count; ++i) {
                if (Address(i) == d.address) name = Name(i);
            }
        }
        seen[name] = d.flags;
    }
    for (const auto& [name, flags] : expected) {
        auto it = seen.find(name);
        if (it == seen.end()) continue;
        if (it->second != flags) ++wrong;
        if (flags != 0 && it->second == flags) ++flaggedFaults;
    }
    int faultyDevices = 0;
    for (const auto& [name, flags] : expected) faultyDevices += flags != 0;
    std::printf("discovery of %d devices (%d planted faults):\n", count, planted);
    std::printf("  probe to complete list with identities: %8.0f ms   goal %6.0f ms   ratio %.2f\n", totalMs, kGoalMs,
                totalMs / kGoalMs);
    std::printf("  of which the last answer came at:      %8.0f ms, and the quiet time is %d ms\n", lastAnswerMs,
                options.quietMs);
    std::printf("  found:                                  %8zu      of %6d        share %.3f\n", seen.size(), count,
                static_cast<double>(seen.size()) / count);
    std::printf("  faulty devices flagged as planted:      %8d      of %6d        share %.3f\n", flaggedFaults,
                faultyDevices, faultyDevices ? static_cast<double>(flaggedFaults) / faultyDevices : 1.0);
    std::printf("  devices with other flags than planted:  %8d\n", wrong);
    std::printf("  emulator peak memory:                   %8.1f MB   limit %6.0f MB   ratio %.2f\n", memoryMb,
                kMemoryLimitMb, memoryMb / kMemoryLimitMb);
    return 0;
}
