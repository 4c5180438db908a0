// What the ledger costs.
//
// 1. A press of Set (Set MAC + Set SN) from the job's start to its outcome,
//    through the provisioning engine the window hands its jobs to, against an
//    emulated NVR (web path) and an emulated IPC (SDK path) on loopback:
//    today's MAC source (Account.ini alone, one flushed replacement of the
//    file per MAC) beside the ledger's (the MAC taken with full sync before
//    it is sent, its outcome and the SN rows unflushed, then Account.ini as
//    before). The two kinds of press alternate, so that both see the same
//    machine. Goal: at most 1.5 times today's median and p90.
// 2. Reservations per second with full sync: one MAC taken and recorded
//    written, one at a time and sixteen at a time.
//
//   bench_ledger [presses] [reservations]      (defaults 200 and 500)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../BenchFigures.h"
#include "BenchStation.h"
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/MacSource.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/OutcomeWaiter.h>
#include <korvo/provision/ProvisionEngine.h>

namespace {

using namespace korvo;
using benchfigures::Clock;
using benchfigures::Figures;
using benchfigures::MsSince;
using benchfigures::Summarise;
using benchstation::BenchStation;

int PressSeries(const char* label, int deviceType, uint16_t port, const std::filesystem::path& folder, int presses) {
    BenchStation today(folder / (std::string(label) + "-today"), nullptr);
    BenchStation withLedger(folder / (std::string(label) + "-ledger"), [](const std::string& settings) {
        return ledger::OpenSqliteLedger(ledger::LedgerPathBeside(settings));
    });
    const benchstation::PairedPresses pressed = benchstation::PressInTurn(today, withLedger, deviceType, port, presses);
    const int failures = pressed.failures;
    if (pressed.a.empty()) return failures;
    const Figures t = Summarise(pressed.a), l = Summarise(pressed.b);
    std::printf("%-44s %10.2f %10.2f\n", (std::string(label) + ": today (Account.ini alone)").c_str(), t.median, t.p90);
    std::printf("%-44s %10.2f %10.2f\n", (std::string(label) + ": with the ledger").c_str(), l.median, l.p90);
    std::printf("%-44s %10.2f %10.2f   (goal: at most 1.50)\n", (std::string(label) + ": ratio ledger / today").c_str(),
                l.median / t.median, l.p90 / t.p90);
    return failures;
}

void Reservations(const std::filesystem::path& folder, int count, int block) {
    auto opened = ledger::OpenSqliteLedger((folder / ("reservations-" + std::to_string(block) + ".db")).string());
    if (!opened) {
        std::printf("cannot open a ledger: %s\n", opened.Error().message.c_str());
        return;
    }
    ledger::LedgerStore& store = *opened.Value();
    // The begin moves on as the window's does, so no take passes over used MACs.
    ledger::TakeRange range{MacAddress{{0, 17, 34, 0, 0, 0}}, MacAddress{{0, 17, 35, 0, 0, 0}}};
    ledger::DeviceRef device;
    device.deviceType = "NVR";
    device.address = "127.0.0.1";
    device.port = 80;
    int taken = 0;
    const auto start = Clock::now();
    while (taken < count) {
        auto result = store.TakeMacs(range, block, device);
        if (!result || result.Value().taken.empty()) break;
        for (const ledger::Reservation& r : result.Value().taken) {
            ledger::OutcomeUpdate update;
            update.outcome = ledger::Outcome::kWritten;
            if (!store.SetOutcome(r.id, update)) return;
            ++taken;
            range.from = MacFromNumber(MacToNumber(r.mac) + 1);
        }
    }
    const double seconds = MsSince(start) / 1000.0;
    std::printf("%-44s %10.0f per s (%d in %.2f s)\n",
                ("reservations, blocks of " + std::to_string(block) + ", full sync").c_str(), taken / seconds, taken,
                seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const int reservations = argc > 2 ? std::max(10, std::atoi(argv[2])) : 500;
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-ledger-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path folder = pattern;
    sdk::StartLibrary();

    int failures = 0;
    std::printf("Press of Set (Set MAC + Set SN) to outcome, %d presses each, ms\n", presses);
    std::printf("%-44s %10s %10s\n", "", "median", "p90");
    for (const char* type : {"NVR", "IPC"}) {
        devsim::DeviceConfig config;
        config.name = std::string("bench-") + type;
        config.type = type;
        auto device = devsim::MakeDevice(config, [](const std::string&, const std::string&) {});
        std::string error;
        if (!device || !device->Start(&error)) {
            std::fprintf(stderr, "cannot start the emulated %s: %s\n", type, error.c_str());
            return 1;
        }
        failures += PressSeries(type, std::string(type) == "NVR" ? 2 : 0,
                                device->Port(), folder, presses);
        device->Stop();
    }
    std::printf("\n");
    Reservations(folder, reservations, 1);
    Reservations(folder, reservations, 16);
    SetSettingsPathOverride({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (failures) std::printf("FAILED presses: %d\n", failures);
    return failures ? 1 : 0;
}
