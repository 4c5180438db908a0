// Ledgers for tests: a file in a private folder, a clock that the test
// controls, and short ways to take and settle MACs.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <korvo/core/testing/TempDir.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::ledger {
// Outcomes in failure messages as the ledger writes them.
inline void PrintTo(Outcome outcome, std::ostream* out) { *out << OutcomeText(outcome); }
}  // namespace korvo::ledger

namespace korvo::ledger::testing {

using korvo::testing::TempDir;

inline MacAddress Mac(uint64_t value) { return MacFromNumber(value); }

// Each reading is one millisecond after the last, from 2026-12-12T08:00:00Z,
// so rows get distinct, predictable times. Safe to read from several threads
// (a shared ledger reads it from its own thread too).
inline std::function<std::chrono::system_clock::time_point()> SteppingClock() {
    const std::chrono::system_clock::time_point start =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{8};
    auto steps = std::make_shared<std::atomic<int64_t>>(0);
    return [start, steps] { return start + std::chrono::milliseconds{steps->fetch_add(1)}; };
}

inline LedgerOptions TestOptions(std::string station = "station-a") {
    LedgerOptions options;
    options.station = std::move(station);
    options.clock = SteppingClock();
    options.busyWait = std::chrono::milliseconds{300};
    return options;
}

inline std::unique_ptr<LedgerStore> OpenOrFail(const std::string& path, LedgerOptions options = TestOptions()) {
    auto opened = OpenSqliteLedger(path, std::move(options));
    if (!opened) {
        ADD_FAILURE() << opened.Error().message;
        return nullptr;
    }
    return std::move(opened.Value());
}

inline DeviceRef Nvr(std::string address = "127.0.0.11", int port = 8080) {
    DeviceRef device;
    device.deviceType = "NVR";
    device.address = std::move(address);
    device.port = port;
    return device;
}

// Takes one MAC of [from, end) and returns it, or fails the test.
inline Reservation TakeOne(LedgerStore& store, uint64_t from, uint64_t end, const DeviceRef& device = Nvr()) {
    auto taken = store.TakeMacs(TakeRange{Mac(from), Mac(end)}, 1, device);
    if (!taken) {
        ADD_FAILURE() << taken.Error().message;
        return {};
    }
    if (taken.Value().taken.size() != 1) {
        ADD_FAILURE() << "range exhausted";
        return {};
    }
    return taken.Value().taken.front();
}

inline void Settle(LedgerStore& store, int64_t id, Outcome outcome) {
    OutcomeUpdate update;
    update.outcome = outcome;
    update.message = outcome == Outcome::kWritten ? "Setting Success" : "Setting failure";
    auto done = store.SetOutcome(id, update);
    EXPECT_TRUE(done.Ok()) << (done.Ok() ? "" : done.Error().message);
}

// Forks `processes` children; child p opens its store with `open(p)` and
// takes `takes` MACs one at a time from `range`, storing what `outcome(i)`
// says for the i-th. Fails the test when a child cannot.
inline void TakeInChildren(int processes, int takes, const TakeRange& range,
                           const std::function<LedgerResult<std::unique_ptr<LedgerStore>>(int)>& open,
                           const std::function<Outcome(int)>& outcome) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto opened = open(p);
            if (!opened) _exit(2);
            for (int i = 0; i < takes; ++i) {
                auto taken = opened.Value()->TakeMacs(range, 1, Nvr());
                if (!taken || taken.Value().taken.size() != 1) _exit(3);
                OutcomeUpdate update;
                update.outcome = outcome(i);
                if (!opened.Value()->SetOutcome(taken.Value().taken[0].id, update)) _exit(4);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

// The MACs of the written rows, one entry per row, ascending; the store's
// check must find it clean.
inline std::multiset<uint64_t> WrittenMacs(LedgerStore& store) {
    std::multiset<uint64_t> macs;
    AttemptFilter written;
    written.outcome = Outcome::kWritten;
    auto rows = store.List(written);
    EXPECT_TRUE(rows.Ok());
    if (rows) {
        for (const Attempt& row : rows.Value()) macs.insert(MacToNumber(row.mac.value_or(MacAddress{})));
    }
    auto report = store.Check();
    EXPECT_TRUE(report.Ok() && report.Value().Clean());
    return macs;
}

// Runs `sql` on the file directly, as another program or a hand edit would,
// and returns SQLite's result code.
inline int RawExec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int code = sqlite3_open(path.c_str(), &db);
    if (code == SQLITE_OK) code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return code;
}

}  // namespace korvo::ledger::testing
