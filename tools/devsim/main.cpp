// devsim: runs a fleet of emulated devices until SIGINT or SIGTERM and
// prints what each device does as it happens.
//
//   devsim [settings.ini] [--quiet]
//   devsim --generate nvr:500,ipc:500 [--faults 5%] [--csv rack.csv] ...
//
// Without a settings file it runs the default fleet (an NVR, an IPC, a DVR
// and a mechanical IPC). The settings format is described in
// <korvo/devsim/fleet/Fleet.h>, the generated fleet in
// <korvo/devsim/fleet/GeneratedFleet.h>, the options in ProgramOptions.cpp.
#include <sys/resource.h>
#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/devsim/onvif/Presence.h>
#include <korvo/version/Version.h>

#include "ProgramOptions.h"

namespace {

void PrintEvent(const std::string& device, const std::string& event) {
    static std::mutex outputMutex;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("%02d:%02d:%02d.%03ld %-10s %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_usec / 1000), device.c_str(), event.c_str());
    std::fflush(stdout);
}

// Every device holds a listening socket, and its clients' connections more:
// a rack needs more descriptors than a shell's usual soft limit of 1024.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

// The devices of the settings file or the default fleet; false with a
// message when the settings file cannot be used.
bool Configs(const devsim::ProgramOptions& options, std::vector<devsim::DeviceConfig>* configs, std::string* error) {
    if (options.settingsFile.empty()) {
        *configs = devsim::DefaultFleet();
        return true;
    }
    std::ifstream file(options.settingsFile, std::ios::binary);
    if (!file) {
        *error = "cannot read " + options.settingsFile;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!devsim::ParseFleet(text.str(), configs, error)) {
        *error = options.settingsFile + ": " + *error;
        return false;
    }
    return true;
}

void PrintTable(const devsim::Fleet& fleet) {
    std::printf("  %-10s %-4s %-21s %-10s %-10s %-17s %s\n", "name", "type", "address", "user", "password", "mac",
                "model");
    for (const auto& device : fleet.Devices()) {
        devsim::DeviceConfig c = device->State();
        std::string where = c.address + ":" + std::to_string(device->Port());
        std::printf("  %-10s %-4s %-21s %-10s %-10s %-17s 0x%02X\n", c.name.c_str(), c.type.c_str(), where.c_str(),
                    c.user.c_str(), c.password.c_str(), c.mac.c_str(), c.modelCode);
    }
}

// Writes the batch file and the fault listing the options ask for, and
// says how many devices got each fault.
bool WriteGeneratedFiles(const devsim::ProgramOptions& options, const devsim::Fleet& fleet,
                         const std::vector<devsim::GeneratedDevice>& generated, std::string* error) {
    std::vector<uint16_t> ports;
    for (const auto& device : fleet.Devices()) ports.push_back(device->Port());
    if (!options.csvFile.empty() && !WriteFile(options.csvFile, devsim::BatchFile(generated, ports))) {
        *error = "cannot write " + options.csvFile;
        return false;
    }
    if (!options.faultListFile.empty() &&
        !WriteFile(options.faultListFile, devsim::FaultListing(generated, ports))) {
        *error = "cannot write " + options.faultListFile;
        return false;
    }
    std::map<std::string, int> faults;
    for (const auto& d : generated) {
        if (d.fault != devsim::Fault::kNone) ++faults[devsim::FaultName(d.fault)];
    }
    std::string line;
    for (const auto& [name, count] : faults) line += (line.empty() ? "" : ", ") + name + " " + std::to_string(count);
    std::printf("devsim: faults: %s\n", line.empty() ? "none" : line.c_str());
    if (!options.csvFile.empty()) std::printf("devsim: batch file %s\n", options.csvFile.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    devsim::ProgramOptions options;
    std::string error;
    if (!devsim::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "devsim: %s\n%s", error.c_str(), devsim::ProgramUsage());
        return 2;
    }
    if (options.action == devsim::ProgramOptions::Action::kVersion) {
        std::printf("devsim %s\n", KORVO_VERSION);
        return 0;
    }
    if (options.action == devsim::ProgramOptions::Action::kHelp) {
        std::printf("%s", devsim::ProgramUsage());
        return 0;
    }
    std::vector<devsim::GeneratedDevice> generated;
    std::vector<devsim::DeviceConfig> configs;
    if (options.generate) {
        // A plan that cannot be carried out is a wrong command line.
        if (!devsim::GenerateFleet(options.plan, &generated, &error)) {
            std::fprintf(stderr, "devsim: %s\n%s", error.c_str(), devsim::ProgramUsage());
            return 2;
        }
        for (const auto& d : generated) configs.push_back(d.config);
    } else if (!Configs(options, &configs, &error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    RaiseDescriptorLimit();

    // Signals are taken by sigwait below; every thread started from here on
    // inherits the mask, so none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    devsim::Fleet fleet(options.quiet ? devsim::EventSink() : devsim::EventSink(PrintEvent));
    if (!fleet.Start(configs, &error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    // Every camera and recorder takes part in discovery, as the units of a
    // rack do; a label printer is no video device and stays out of it.
    devsim::onvif::Presence presence(options.quiet ? devsim::EventSink() : devsim::EventSink(PrintEvent));
    std::vector<devsim::Device*> devices;
    for (const auto& device : fleet.Devices()) {
        if (device->State().type != "PRINTER") devices.push_back(device.get());
    }
    if (!presence.Start(devices, &error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim: %zu device(s); Ctrl+C stops\n", fleet.Devices().size());
    if (!options.quiet) PrintTable(fleet);
    if (options.generate && !WriteGeneratedFiles(options, fleet, generated, &error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("devsim: ready (%zu devices)\n", fleet.Devices().size());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::printf("devsim: %s, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    presence.Stop();  // the Byes go out while the devices still run
    fleet.Stop();
    std::printf("devsim: stopped\n");
    return 0;
}
