// Eight stations draw from one shared range at once against emulated NVRs,
// some killed (SIGKILL) at random moments, one right after its last press,
// and started again: no MAC reaches two devices, every MAC a device took is
// used on the server, and every MAC handed out of the range is written, in
// doubt, leased or free again, save a gap no larger than the killed
// stations' leases.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <korvo/core/Profile.h>
#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/devsim/testing/EventRecorder.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/pgtesting/PgServer.h>

#include "CrashSupport.h"


namespace korvo::ledger {
namespace {

using korvo::testing::TempDir;

constexpr int kStations = 8;
constexpr int kPressesEach = 500;
constexpr int kLeaseSize = 8;  // SharedLedgerOptions' default, which the child keeps

using namespace crashtest;

TEST(SharedLedgerCrashTest, EightStationsKilledAtRandomNeverHandAMacToTwoDevices) {
    std::string error;
    pgtesting::PgServer* server = pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    ASSERT_EQ(pgtesting::CreateRange(connection, "line-1", 0x001122000000,
                                     0x001122000000 + kStations * kPressesEach + 1000),
              "");
    devsim::EventRecorder recorder;
    devsim::Fleet fleet{recorder.Sink()};
    std::vector<devsim::DeviceConfig> configs;
    ASSERT_TRUE(devsim::ParseFleet(kFleet, &configs, &error)) << error;
    ASSERT_TRUE(fleet.Start(configs, &error)) << error;
    std::vector<std::string> addresses;
    for (const auto& device : fleet.Devices()) addresses.push_back("127.0.0.1:" + std::to_string(device->Port()));

    // Each station's own Account.ini (its range is not used: the shared one is).
    TempDir dir;
    std::vector<std::string> settings;
    for (int s = 0; s < kStations; ++s) {
        std::filesystem::create_directories(dir.Path() / std::to_string(s));
        settings.push_back((dir.Path() / std::to_string(s) / "Account.ini").string());
        ASSERT_TRUE(WriteRangeSettings(settings.back(), &error)) << error;
    }
    // Presses a station still owes: what its own ledger has not yet seen done.
    auto owed = [&](int station) {
        LedgerOptions options;
        options.readOnly = true;
        auto store = OpenSqliteLedger(LedgerPathBeside(settings[size_t(station)]), options);
        if (!store) return kPressesEach;  // not made yet
        auto rows = store.Value()->List({});
        int done = 0;
        if (rows) {
            for (const Attempt& row : rows.Value()) done += row.item == Item::kMac && row.outcome != Outcome::kSkipped;
        }
        return std::max(0, kPressesEach - done);
    };

    std::mt19937 random(20261213);  // fixed: a failure can be run again as it was
    std::uniform_int_distribution<long> delayUs(50'000, 4'000'000);
    int killed = 0;
    std::vector<int> left(kStations, kPressesEach);
    // A station killed after its last press is started once more all the
    // same, as on a line: its start sends what it had not sent yet.
    std::vector<bool> endedCleanly(kStations, false);
    for (int round = 0; round < 6; ++round) {
        std::map<pid_t, int> running;
        for (int s = 0; s < kStations; ++s) {
            left[size_t(s)] = owed(s);
            if (left[size_t(s)] == 0 && endedCleanly[size_t(s)]) continue;
            std::vector<std::string> env = {"KORVO_SHARED_CONNECTION=" + connection, "KORVO_SHARED_RANGE=line-1",
                                            "KORVO_STATION=station-" + std::to_string(s)};
            // In the first three rounds every other station dies at a random
            // moment, and one right after its last press, before it sent it.
            if (round == 0 && s == 1) env.push_back("KORVO_CRASH_AT=presses-done");
            if (round < 3 && s % 2 == 0) env.push_back("KORVO_CRASH_AFTER_US=" + std::to_string(delayUs(random)));
            std::vector<std::string> args{settings[size_t(s)], std::to_string(s), std::to_string(left[size_t(s)])};
            args.insert(args.end(), addresses.begin(), addresses.end());
            const pid_t pid = SpawnChild(args, env);
            ASSERT_GT(pid, 0);
            running[pid] = s;
        }
        if (running.empty()) break;
        for (const auto& [pid, station] : running) {
            const int end = WaitChild(pid);
            ASSERT_TRUE(end == -SIGKILL || end == 0) << "station " << station << " ended with " << end;
            killed += end == -SIGKILL;
            endedCleanly[size_t(station)] = end == 0;
        }
    }
    for (int s = 0; s < kStations; ++s) {
        EXPECT_EQ(owed(s), 0) << "station " << s;
        EXPECT_TRUE(endedCleanly[size_t(s)]) << "station " << s;
    }
    EXPECT_GT(killed, 0);

    std::map<std::string, std::set<std::string>> accepted;
    for (const std::string& event : recorder.Events()) {
        const size_t at = event.find(": set mac ");
        if (at != std::string::npos) accepted[event.substr(at + 10)].insert(event.substr(0, at));
    }
    PgLedgerOptions options;
    options.connection = connection;
    options.station = "viewer";
    auto viewer = OpenPgLedger(std::move(options));
    ASSERT_TRUE(viewer.Ok()) << viewer.Error().message;
    AttemptFilter used;
    auto rows = viewer.Value()->List(used);
    ASSERT_TRUE(rows.Ok());
    std::set<std::string> usedOnServer;
    for (const Attempt& row : rows.Value()) {
        if (row.item == Item::kMac && row.mac && (row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt)) {
            usedOnServer.insert(MacToUpperHex(*row.mac));
        }
    }
    for (const auto& [mac, devices] : accepted) {
        EXPECT_EQ(devices.size(), 1u) << mac << " accepted by " << ::testing::PrintToString(devices);
        EXPECT_TRUE(usedOnServer.count(mac)) << mac << " is on a device but not used on the server";
    }
    auto check = viewer.Value()->Check();
    ASSERT_TRUE(check.Ok());
    EXPECT_TRUE(check.Value().Clean());

    auto report = viewer.Value()->ShowRange("line-1");
    ASSERT_TRUE(report.Ok()) << report.Error().message;
    const RangeReport& r = report.Value();
    EXPECT_GE(r.gap, 0);
    EXPECT_LE(r.gap, int64_t(killed) * kLeaseSize) << "the gap";
    EXPECT_EQ(r.written + r.inDoubt + r.taken + r.leased + r.free + r.gap, r.size);
    // Each MAC on a device is written, or in doubt where its station died before it knew.
    EXPECT_LE(r.written, int64_t(accepted.size()));
    EXPECT_LE(int64_t(accepted.size()), r.written + r.inDoubt);
    std::printf("[ shared   ] %d stations x %d presses, %d killed; %zu MACs on devices; range: %lld handed out, "
                "%lld written, %lld in doubt, %lld taken, %lld leased, %lld given back, gap %lld\n",
                kStations, kPressesEach, killed, accepted.size(), static_cast<long long>(r.handedOut),
                static_cast<long long>(r.written), static_cast<long long>(r.inDoubt), static_cast<long long>(r.taken),
                static_cast<long long>(r.leased), static_cast<long long>(r.givenBack),
                static_cast<long long>(r.gap));
}

}  // namespace
}  // namespace korvo::ledger
