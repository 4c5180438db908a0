// The program killed (SIGKILL, as a power cut or a killed frozen program)
// at every step between taking a MAC and storing its outcome, and at random
// moments: afterwards no MAC was accepted by two devices, every MAC a device
// accepted is still used in the ledger, the ledger passes its check and
// Account.ini reads.
//
// The emulated NVRs run in this process; the provisioning runs in a child
// (CrashChild.cpp) that kills itself at a named point or after a delay.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <random>
#include <set>

#include <korvo/devsim/testing/EventRecorder.h>
#include <korvo/devsim/fleet/Fleet.h>
#include <korvo/core/testing/TempDir.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>
#include <korvo/ledger/SqliteLedger.h>

#include "CrashSupport.h"


namespace korvo::ledger {
namespace {

using korvo::testing::TempDir;

constexpr int kPressesPerRun = 3;
constexpr int kRandomRuns = 300;

using namespace crashtest;

int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return WaitChild(SpawnChild(args, env));
}

class LedgerCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<devsim::DeviceConfig> configs;
        std::string error;
        ASSERT_TRUE(devsim::ParseFleet(kFleet, &configs, &error)) << error;
        ASSERT_TRUE(m_fleet.Start(configs, &error)) << error;
        for (const auto& device : m_fleet.Devices()) {
            m_addresses.push_back("127.0.0.1:" + std::to_string(device->Port()));
        }
        ASSERT_TRUE(WriteRangeSettings(m_settings, &error)) << error;
    }

    // One run of the child; its first press goes to the device after the
    // last one pressed, so that every run meets other devices.
    int Run(std::vector<std::string> env, int presses = kPressesPerRun) {
        std::vector<std::string> args{m_settings, std::to_string(m_nextDevice), std::to_string(presses)};
        args.insert(args.end(), m_addresses.begin(), m_addresses.end());
        m_nextDevice += presses;
        ++m_runs;
        return RunChild(args, env);
    }

    // Each MAC a device accepted, with the devices that accepted it, from
    // the emulator's own record of the commands it applied.
    std::map<std::string, std::set<std::string>> AcceptedMacs() {
        std::map<std::string, std::set<std::string>> accepted;
        for (const std::string& event : m_recorder.Events()) {
            const size_t at = event.find(": set mac ");
            if (at != std::string::npos) accepted[event.substr(at + 10)].insert(event.substr(0, at));
        }
        return accepted;
    }

    devsim::EventRecorder m_recorder;
    devsim::Fleet m_fleet{m_recorder.Sink()};
    std::vector<std::string> m_addresses;
    TempDir m_dir;
    std::string m_settings = m_dir.File("Account.ini");
    int m_nextDevice = 0;
    int m_runs = 0;
};

TEST_F(LedgerCrashTest, NoMacReachesTwoDevicesWhereverTheProgramDies) {
    const std::vector<std::string> points = {
        "take-before-commit",           // the MAC's row written, not committed
        "take-returned",                // taken on disk, not sent
        "keep-begin",                   // the device took it, nothing stored
        "outcome-before-commit",        // its outcome written, not committed
        "settings-keep-begin",          // its outcome stored, Account.ini not
        "settings-keep-end",            // Account.ini stored too
        "giveback-begin",               // the device refused it, not given back
        "giveback-end",                 // given back
    };
    std::map<std::string, int> killed;
    for (const std::string& point : points) {
        // At the first, second and third press of a run; a point that only
        // some devices lead to (the refusing one) gets more runs, until the
        // rotation of devices has brought it about.
        for (int run = 1; run <= kPressesPerRun || (killed[point] == 0 && run <= 2 * kPressesPerRun); ++run) {
            const int hit = run <= kPressesPerRun ? run : 1;
            const int end = Run({"KORVO_CRASH_AT=" + point, "KORVO_CRASH_HIT=" + std::to_string(hit)});
            ASSERT_TRUE(end == -SIGKILL || end == 0) << point << " hit " << hit << ": child ended with " << end;
            if (end == -SIGKILL) ++killed[point];
        }
    }
    // Every point was reached, so each kind of death happened.
    int killedAtPoints = 0;
    for (const std::string& point : points) {
        EXPECT_GT(killed[point], 0) << point;
        killedAtPoints += killed[point];
    }

    // Random moments within the time a whole run takes here.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({}), 0);
    const auto runUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(20261212);  // fixed: a failure can be run again as it was
    std::uniform_int_distribution<long> delayUs(0, runUs.count());
    int killedAtRandom = 0;
    for (int i = 0; i < kRandomRuns; ++i) {
        const int end = Run({"KORVO_CRASH_AFTER_US=" + std::to_string(delayUs(random))});
        ASSERT_TRUE(end == -SIGKILL || end == 0) << "random run " << i << " ended with " << end;
        killedAtRandom += end == -SIGKILL;
    }
    EXPECT_GT(killedAtRandom, 0);
    // And the station still works afterwards.
    ASSERT_EQ(Run({}, 5), 0);

    const auto accepted = AcceptedMacs();
    ASSERT_FALSE(accepted.empty());
    auto store = OpenSqliteLedger(LedgerPathBeside(m_settings));
    ASSERT_TRUE(store.Ok()) << store.Error().message;
    for (const auto& [macText, devices] : accepted) {
        EXPECT_EQ(devices.size(), 1u) << macText << " accepted by " << ::testing::PrintToString(devices);
        AttemptFilter filter;
        filter.mac = ParseMacText(macText);
        auto rows = store.Value()->List(filter);
        ASSERT_TRUE(rows.Ok());
        bool used = false;
        for (const Attempt& row : rows.Value()) {
            used = used || (row.item == Item::kMac && row.mac == filter.mac &&
                            (row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt));
        }
        EXPECT_TRUE(used) << macText << " is on a device but free in the ledger";
    }
    auto report = store.Value()->Check();
    ASSERT_TRUE(report.Ok());
    EXPECT_TRUE(report.Value().Clean());
    EXPECT_EQ(ReadProfileText(m_settings, "MAC", "MAC4", "missing"), "0");  // still the range's begin octets
    const AccountSettings settings = LoadAccountSettings(m_settings);
    EXPECT_GT(MacToNumber(settings.macBegin), 0x001122000000u);
    std::printf("[ crash    ] %d runs (%d killed at a named point, %d of %d killed at a random moment within "
                "%ld us), %zu MACs accepted by devices\n",
                m_runs, killedAtPoints, killedAtRandom, kRandomRuns, static_cast<long>(runUs.count()), accepted.size());
}

TEST_F(LedgerCrashTest, WithoutTheLedgerTheSameDeathHandsAMacOutTwice) {
    // The check above can see a duplicate: Account.ini alone, killed after
    // the device took the MAC and before the begin was stored.
    EXPECT_EQ(Run({"KORVO_NO_LEDGER=1", "KORVO_CRASH_AT=keep-begin"}, 1), -SIGKILL);
    EXPECT_EQ(Run({"KORVO_NO_LEDGER=1"}, 1), 0);
    const auto accepted = AcceptedMacs();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.begin()->second.size(), 2u);
}

}  // namespace
}  // namespace korvo::ledger
