// The shared ledger on a private PostgreSQL server on loopback, which flushes
// its commits as a production server does.
//
// 1. MACs taken per second in total by 1, 4 and 8 stations at once (a thread
//    each, with its own connection), each MAC taken and then stored as
//    written: straight from the shared range (one transaction under the
//    range's row lock per MAC), and through the stations' leases (the take
//    in the station's own ledger, the rows sent to the server; the clock
//    stops once every row is on the server). Goal: at least 2,000 per
//    second in total with 8 stations.
// 2. A press of Set (Set MAC + Set SN) from the job's start to its outcome
//    against an emulated NVR, with the shared ledger (through its lease)
//    beside the SQLite ledger alone; the two alternate, so that both see the
//    same machine. Goal: at most 1.5 times the SQLite median and p90.
//
//   bench_pg [presses] [MACs per station]      (defaults 200 and 500)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../BenchFigures.h"
#include "../ledger/BenchStation.h"
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/pgtesting/PgServer.h>

namespace {

using namespace korvo;
using benchfigures::Clock;
using benchfigures::Figures;
using benchfigures::MsSince;
using benchfigures::Summarise;
using benchstation::BenchStation;

constexpr double kTakeGoal = 2000.0;

struct Setup {
    std::string connection;
    std::filesystem::path folder;
};

using StoreOpener = std::function<ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>>(int station)>;

// MACs taken and stored as written per second by `stations` at once, or a
// negative value when one failed.
double TakesPerSecond(int stations, int each, const StoreOpener& open) {
    std::vector<std::unique_ptr<ledger::LedgerStore>> stores;
    for (int s = 0; s < stations; ++s) {
        auto opened = open(s);
        if (!opened) {
            std::fprintf(stderr, "cannot open station %d: %s\n", s, opened.Error().message.c_str());
            return -1;
        }
        stores.push_back(std::move(opened.Value()));
    }
    std::vector<int> failed(size_t(stations), 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < stations; ++s) {
        threads.emplace_back([&, s] {
            ledger::DeviceRef device;
            device.deviceType = "NVR";
            // A store of its own range's begins, as a station's Account.ini moves
            // on (a shared ledger takes from its shared range whatever this says).
            const uint64_t base = 0x0011CC000000 + uint64_t(s) * uint64_t(each);
            for (int i = 0; i < each; ++i) {
                const ledger::TakeRange range{MacFromNumber(base + uint64_t(i)), MacFromNumber(base + uint64_t(each))};
                auto taken = stores[size_t(s)]->TakeMacs(range, 1, device);
                if (!taken || taken.Value().taken.empty()) {
                    if (!taken) std::fprintf(stderr, "take: %s\n", taken.Error().message.c_str());
                    failed[size_t(s)] = 1;
                    return;
                }
                ledger::OutcomeUpdate update;
                update.outcome = ledger::Outcome::kWritten;
                if (!stores[size_t(s)]->SetOutcome(taken.Value().taken[0].id, update)) {
                    failed[size_t(s)] = 1;
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Through a lease, a MAC counts once its rows are on the server.
    for (auto& store : stores) {
        auto sent = ledger::SendPending(*store);
        if (!sent && sent.Error().kind != ledger::LedgerErrorKind::kRefused) {
            std::fprintf(stderr, "send: %s\n", sent.Error().message.c_str());
            return -1;
        }
    }
    const double seconds = MsSince(start) / 1000.0;
    for (int f : failed) {
        if (f) return -1;
    }
    return stations * each / seconds;
}

int TakeRates(const Setup& setup, int each) {
    std::printf("MACs taken and stored as written, %d per station, in total per second; the peer: the same\n"
                "stations each on its own SQLite ledger (full sync), as before a range was shared\n",
                each);
    std::printf("%-44s %10s %10s %8s %10s\n", "", "figure", "peer", "ratio", "/ 2000");
    int failures = 0;
    uint64_t begin = 0x0011AA000000;
    for (int stations : {1, 4, 8}) {
        const std::string direct = "direct-" + std::to_string(stations);
        const std::string leased = "leased-" + std::to_string(stations);
        const uint64_t size = uint64_t(stations) * uint64_t(each) * 2 + 1000;
        std::string error = ledger::pgtesting::CreateRange(setup.connection, direct, begin, begin + size);
        if (error.empty()) error = ledger::pgtesting::CreateRange(setup.connection, leased, begin + size, begin + 2 * size);
        begin += 2 * size;
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const double straight = TakesPerSecond(stations, each, [&](int) -> ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> {
            ledger::PgLedgerOptions options;
            options.connection = setup.connection;
            options.range = direct;
            options.station = "bench-" + std::to_string(stations) + "-" + std::to_string(stations);
            auto opened = ledger::OpenPgLedger(options);
            if (!opened) return opened.Error();
            return std::unique_ptr<ledger::LedgerStore>(std::move(opened.Value()));
        });
        const double throughLease = TakesPerSecond(stations, each, [&](int s) {
            ledger::SharedLedgerOptions options;
            const auto folder = setup.folder / (leased + "-" + std::to_string(s));
            std::filesystem::create_directories(folder);
            options.path = (folder / ledger::kLedgerFileName).string();
            options.local.station = leased + "-station-" + std::to_string(s);
            options.remote.connection = setup.connection;
            options.remote.range = leased;
            options.leaseSize = 64;
            return ledger::OpenSharedLedger(options);
        });
        const double sqlite = TakesPerSecond(stations, each, [&](int s) {
            return ledger::OpenSqliteLedger(
                (setup.folder / ("sqlite-" + std::to_string(stations) + "-" + std::to_string(s) + ".db")).string());
        });
        for (const auto& [label, rate] : {std::pair{"straight from the range", straight},
                                          std::pair{"through the stations' leases", throughLease}}) {
            if (rate < 0 || sqlite < 0) ++failures;
            std::printf("%-44s %10.0f %10.0f %8.2f %10.2f\n",
                        (std::to_string(stations) + (stations == 1 ? " station, " : " stations, ") + label).c_str(),
                        rate, sqlite, rate / sqlite, rate / kTakeGoal);
        }
    }
    return failures;
}

int PressSeries(const Setup& setup, uint16_t port, int presses) {
    // Inside the range of the stations' Account.ini, which the engine checks
    // before each job, above the MACs the SQLite station hands out.
    if (auto error = ledger::pgtesting::CreateRange(setup.connection, "press", 0x001122338000, 0x001122340000); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    BenchStation sqlite(setup.folder / "press-sqlite", [](const std::string& settings) {
        return ledger::OpenSqliteLedger(ledger::LedgerPathBeside(settings));
    });
    BenchStation shared(setup.folder / "press-shared", [&](const std::string& settings) {
        ledger::SharedLedgerOptions options;
        options.path = ledger::LedgerPathBeside(settings);
        options.local.station = "press-station";
        options.remote.connection = setup.connection;
        options.remote.range = "press";
        return ledger::OpenSharedLedger(options);
    });
    const benchstation::PairedPresses pressed = benchstation::PressInTurn(sqlite, shared, 2, port, presses);
    const int failures = pressed.failures;
    if (pressed.a.empty()) return failures + 1;
    const Figures s = Summarise(pressed.a), p = Summarise(pressed.b);
    std::printf("Press of Set (Set MAC + Set SN) to outcome against an emulated NVR, %d presses each, ms\n", presses);
    std::printf("%-44s %10s %10s\n", "", "median", "p90");
    std::printf("%-44s %10.2f %10.2f\n", "SQLite ledger", s.median, s.p90);
    std::printf("%-44s %10.2f %10.2f\n", "shared ledger (PostgreSQL, through a lease)", p.median, p.p90);
    std::printf("%-44s %10.2f %10.2f   (goal: at most 1.50)\n", "ratio shared / SQLite", p.median / s.median,
                p.p90 / s.p90);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const int each = argc > 2 ? std::max(10, std::atoi(argv[2])) : 500;
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-pg-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    Setup setup;
    setup.folder = pattern;
    ledger::pgtesting::PgServer server(true);
    std::string error;
    if (!server.Start(&error) || !server.CreateDatabase("bench", &error)) {
        std::fprintf(stderr, "cannot start PostgreSQL: %s\n", error.c_str());
        return 1;
    }
    setup.connection = server.ConnectionString("bench");
    sdk::StartLibrary();

    int failures = TakeRates(setup, each);
    std::printf("\n");
    devsim::DeviceConfig config;
    config.name = "bench-NVR";
    config.type = "NVR";
    auto device = devsim::MakeDevice(config, [](const std::string&, const std::string&) {});
    if (!device || !device->Start(&error)) {
        std::fprintf(stderr, "cannot start the emulated NVR: %s\n", error.c_str());
        return 1;
    }
    failures += PressSeries(setup, device->Port(), presses);
    device->Stop();
    SetSettingsPathOverride({});
    std::error_code ignored;
    std::filesystem::remove_all(setup.folder, ignored);
    if (failures) std::printf("FAILED: %d\n", failures);
    return failures ? 1 : 0;
}
