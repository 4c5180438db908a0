// Labels on a rack: 1,000 emulated devices (NVR and IPC, each on a loopback
// address of its own), Set MAC and Set SN each, provisioned by `korvo-cli
// batch` in a child process, once on a station with a label printer set (an
// emulated one in this process: every unit's label is sent, and its status
// asked before it) and once, as the peer, on the same rack without. Prints
// both runs and the ratio; checks that every unit got exactly one label.
//
//   bench_label_batch [devices] [jobs]      (default 1000 devices, 16 jobs)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>

#include "../BenchFigures.h"
#include "../CliBatch.h"

namespace {

namespace fs = std::filesystem;
using benchfigures::Clock;
using benchfigures::MsSince;

// Each run its own range: a device that holds a MAC of the station's range
// keeps it (no MAC, no label), and the second run meets the first's devices.
constexpr korvo::MacAddress kBegins[2] = {{{0x00, 0x11, 0x22, 0x00, 0x00, 0x00}}, {{0x00, 0x11, 0x23, 0x00, 0x00, 0x00}}};
constexpr korvo::MacAddress kEnds[2] = {{{0x00, 0x11, 0x23, 0x00, 0x00, 0x00}}, {{0x00, 0x11, 0x24, 0x00, 0x00, 0x00}}};

std::vector<devsim::DeviceConfig> RackConfigs(int devices) {
    std::vector<devsim::DeviceConfig> configs;
    for (int i = 0; i < devices; ++i) {
        devsim::DeviceConfig config;
        config.name = "rack-" + std::to_string(i);
        config.type = i % 2 == 0 ? "NVR" : "IPC";
        config.address = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        char mac[24];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", (i >> 8) & 255, i & 255);
        config.mac = mac;
        configs.push_back(config);
    }
    return configs;
}

// A station folder with range `range` (kBegins, kEnds) and the rack's batch file.
std::string MakeStation(const fs::path& root, const std::string& name, int range,
                        const std::vector<devsim::DeviceConfig>& configs,
                        const std::vector<std::unique_ptr<devsim::Device>>& running) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    const std::string settings = (folder / "Account.ini").string();
    if (!korvo::StoreSettingsAtClose(settings, 0, "", "", "", kEnds[range]) ||
        !korvo::StoreBeginMac(settings, kBegins[range])) {
        std::fprintf(stderr, "cannot write %s\n", settings.c_str());
        std::exit(1);
    }
    std::ofstream file(folder / "rack.csv");
    file << "type,address,port,user,password,sn\n";
    for (size_t i = 0; i < running.size(); ++i) {
        file << configs[i].type << ',' << configs[i].address << ',' << running[i]->Port() << ",admin,admin,SN-" << i
             << '\n';
    }
    return folder.string();
}

// korvo-cli batch over the rack; its seconds, negative when not every device ended ok.
double RunBatch(const std::string& station, int jobs) {
    const benchfigures::CliBatchRun run =
        benchfigures::RunCliBatch(KORVO_CLI_PROGRAM, station, station + "/rack.csv", jobs, /*captureErrors=*/true);
    if (!run.ok) {
        std::fprintf(stderr, "korvo-cli batch ended with %d: see %s/batch.out\n", run.exitCode, station.c_str());
        return -run.seconds;
    }
    return run.seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const std::vector<devsim::DeviceConfig> configs = RackConfigs(devices);
    devsim::Fleet fleet(nullptr);
    std::string error;
    if (!fleet.Start(configs, &error)) {
        std::fprintf(stderr, "the fleet did not start: %s\n", error.c_str());
        return 1;
    }
    devsim::EmulatedPrinter printer;
    if (!printer.Start("127.0.0.1", 0, &error)) {
        std::fprintf(stderr, "the printer did not start: %s\n", error.c_str());
        return 1;
    }
    char rootTemplate[] = "/tmp/korvo-bench-label-XXXXXX";
    const fs::path root = mkdtemp(rootTemplate);

    // The peer first; each run writes new MACs and SNs into the same devices.
    const std::string plain = MakeStation(root, "without-labels", 0, configs, fleet.Devices());
    const double without = RunBatch(plain, jobs);
    const std::string labelled = MakeStation(root, "with-labels", 1, configs, fleet.Devices());
    korvo::WriteProfileText(labelled + "/Account.ini", "LABEL", "PRINTER", "127.0.0.1");
    korvo::WriteProfileText(labelled + "/Account.ini", "LABEL", "PORT", std::to_string(printer.Port()));
    const double with = RunBatch(labelled, jobs);
    const size_t labels = printer.Labels().size();
    fleet.Stop();

    std::printf("A rack of %d emulated devices, Set MAC + Set SN each, korvo-cli batch --jobs %d\n", devices, jobs);
    std::printf("%-44s %10s %12s\n", "", "seconds", "devices/s");
    std::printf("%-44s %10.2f %12.1f\n", "with a label per unit (emulated printer)", with, devices / with);
    std::printf("%-44s %10.2f %12.1f\n", "peer: the same batch without labels", without, devices / without);
    std::printf("%-44s %10.2f   (goal at most 1.10)\n", "ratio with / without", with / without);
    std::printf("labels printed: %zu of %d units%s\n", labels, devices,
                labels == static_cast<size_t>(devices) ? "" : "  NOT ONE PER UNIT");
    const bool sound = labels == static_cast<size_t>(devices);
    std::error_code ignored;
    if (sound) fs::remove_all(root, ignored);
    else std::printf("kept for a look: %s\n", root.c_str());
    return with > 0 && without > 0 && labels == static_cast<size_t>(devices) ? 0 : 1;
}
