// The ledger as an SQLite file beside Account.ini.
//
// The file is in write-ahead-log mode; every change runs in one transaction.
// Taking a MAC is flushed to disk before it returns (full sync); outcomes are
// written without their own flush (see LedgerStore::SetOutcome). A ledger
// held by another process is waited for up to the busy wait, then refused
// with kLocked.
//
// Opening also makes the rows this station left as taken "in doubt", when no
// other process of this station has the file open (that one may still be
// writing them): a process that died between taking a MAC and storing its
// outcome leaves a gap, never a MAC handed out twice.
//
// The file is recognised by its application id and schema version. A file
// that is not an SQLite database, a database of something else, or one made
// by a newer version is refused and left as it is. An older schema is
// brought up to date in one transaction.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// The schema this version reads and writes.
inline constexpr int kLedgerSchemaVersion = 6;
// The file name of the ledger, beside Account.ini.
inline constexpr char kLedgerFileName[] = "KorvoLedger.db";

struct LedgerOptions {
    std::string station;  // empty: this machine's host name
    std::chrono::milliseconds busyWait{5000};
    // Refuse (kNotFound) rather than create a ledger that is not there: for
    // tools that read one, where a mistyped path must not look empty.
    bool mustExist = false;
    // Open for reading only (implies mustExist): nothing is migrated, no
    // row is marked in doubt, and a write is refused by SQLite itself. For
    // viewers that run for long beside the stations.
    bool readOnly = false;
    // The clock of the rows' times; tests set their own.
    std::function<std::chrono::system_clock::time_point()> clock;
    // Called at "take-before-commit" and "outcome-before-commit", the moments
    // where a crash test stops the process as a power cut would. Empty in the
    // program.
    std::function<void(std::string_view point)> faultHook;
    // For a station that draws from a shared range (SharedLedger.h): a take
    // takes only a MAC still in the station's lease list, checked in the
    // take's own transaction, and passes over any other MAC, or one a row
    // already uses, without a row. Several programs of the station share the
    // lease through this file, and one may have taken or given back a MAC
    // that another still counts as free.
    bool takeOnlyLeased = false;
};

// Opens the ledger at `path`, creating it when there is no file (unless
// options.mustExist). The store
// keeps the file open until it is destroyed.
LedgerResult<std::unique_ptr<LedgerStore>> OpenSqliteLedger(const std::string& path, LedgerOptions options = {});

// The ledger's path beside the settings file at `settingsPath`.
std::string LedgerPathBeside(const std::string& settingsPath);

// The host name, which is the station's name unless one is given.
std::string HostStationName();

// "2026-12-12T08:30:00.123Z": UTC, ISO 8601, milliseconds.
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

}  // namespace korvo::ledger
