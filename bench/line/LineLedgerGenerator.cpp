/*
 * Creates the ledger's file and schema through the ledger library, then reopens it with raw SQLite
 * and inserts every row through one prepared statement inside a single transaction, with
 * synchronous writes off. Rows come by device: each device gets a MAC row and, only when that MAC
 * row is written and room is left, an SN row with the same MAC. A fixed seed makes the stations,
 * addresses and outcomes the same on every run, and row times spread evenly over the 30 days
 * before now.
 */
#include "LineLedgerGenerator.h"

#include <sqlite3.h>

#include <chrono>
#include <random>

#include <korvo/ledger/SqliteLedger.h>

namespace korvo::bench {

namespace {

constexpr int kStations = 8;
constexpr const char* kCauses[] = {"the device did not take the MAC command", "the device did not answer",
                                   "login refused: wrong user or password", "Setting failure"};

}  // namespace

std::string GenerateLineLedger(const std::string& path, int64_t rows) {
    {
        // The ledger library opens the file here only to lay down the schema; it is closed when
        // `made` leaves this scope, before the raw handle opens it.
        ledger::LedgerOptions options;
        options.station = "generator";
        auto made = ledger::OpenSqliteLedger(path, options);
        if (!made) return made.Error().message;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open " + path;
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // ?1 fills both time and updated, and ?6 fills both device_mac and device_key.
    sqlite3_prepare_v2(db,
                       "INSERT INTO attempts (time, updated, station, item, device_type, address, port, device_name, "
                       "device_model, device_mac, device_key, mac, sn, outcome, message) "
                       "VALUES (?1, ?1, ?2, ?3, 'NVR', ?4, 80, ?5, 'N8', ?6, ?6, ?7, ?8, ?9, ?10)",
                       -1, &insert, nullptr);
    std::mt19937_64 random(42);
    const auto now = std::chrono::system_clock::now();
    const auto span = std::chrono::hours(24 * 30);
    uint64_t nextMac = 0x001122000000;
    auto bind = [&](int index, const std::string& text) {
        sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    for (int64_t i = 0; i < rows;) {
        // One device: its MAC row, then (mostly) its SN row.
        const auto time = now - span + span * i / rows;
        const std::string stamp = ledger::FormatUtcTime(time);
        const std::string station = "line1-st" + std::to_string(random() % kStations + 1);
        const std::string reported = MacToUpperHex(MacFromNumber(0x00AA00000000 + static_cast<uint64_t>(i)));
        const uint64_t roll = random() % 1000;
        // Of 1000 rolls, 0 to 29 fail, 30 and 31 skip, 999 is in doubt and the other 967 are
        // written.
        const char* outcome = roll < 30 ? "failed" : roll < 32 ? "skipped" : roll == 999 ? "in doubt" : "written";
        // The MAC counter moves once per device, so the SN row below reuses the MAC row's value.
        const std::string mac = MacToUpperHex(MacFromNumber(nextMac++));
        bind(1, stamp);
        bind(2, station);
        bind(3, "mac");
        bind(4, "10.1." + std::to_string(random() % 250) + "." + std::to_string(random() % 250 + 2));
        bind(5, "nvr-" + std::to_string(i));
        bind(6, reported);
        bind(7, mac);
        bind(8, "");
        bind(9, outcome);
        bind(10, roll < 30 ? kCauses[roll % std::size(kCauses)] : "Setting Success");
        if (sqlite3_step(insert) != SQLITE_DONE) return std::string("insert: ") + sqlite3_errmsg(db);
        sqlite3_reset(insert);
        ++i;
        // Stopping at rows keeps the count exact even when a device's SN row would go past it.
        if (std::string(outcome) != "written" || i >= rows) continue;
        bind(3, "sn");
        bind(7, mac);
        bind(8, "SN" + std::to_string(10000000 + i));
        bind(9, "written");
        bind(10, "Setting Success");
        if (sqlite3_step(insert) != SQLITE_DONE) return std::string("insert: ") + sqlite3_errmsg(db);
        sqlite3_reset(insert);
        ++i;
    }
    sqlite3_finalize(insert);
    const int code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return code == SQLITE_OK ? std::string() : "commit failed";
}

}  // namespace korvo::bench
