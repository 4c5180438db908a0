// Ledgers for tests: a file in a private folder, a clock that the test
// controls, and short ways to take and settle MACs.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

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
// so rows get distinct, predictable times.
inline std::function<std::chrono::system_clock::time_point()> SteppingClock() {
    auto next = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days{
        std::chrono::year{2026} / 12 / 12} + std::chrono::hours{8});
    return [next] {
        const auto now = *next;
        *next += std::chrono::milliseconds{1};
        return now;
    };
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
