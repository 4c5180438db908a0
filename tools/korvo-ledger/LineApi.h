// The JSON API of the line's page (README, "JSON API"), apart from HTTP:
// each call takes the request's query parameters and gives a status and a
// JSON body. Reads only. A ledger that cannot be opened or read gives 503
// with {"error": why}; a bad parameter gives 400 with {"error": why}.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <korvo/ledger/LedgerStore.h>

#include "DayRows.h"
#include "RowJson.h"

namespace korvo::ledger {

using ApiParams = std::multimap<std::string, std::string>;

struct ApiAnswer {
    int status = 200;
    Json body;
};

// The most rows one request returns.
inline constexpr int kApiMaxRows = 1000;
// The longest query value accepted.
inline constexpr size_t kApiMaxValue = 256;

struct LineApiOptions {
    std::string ledgerPath;
    std::string connection;  // a shared ledger (libpq's connection string) instead of the file
    std::optional<MacAddress> rangeFrom, rangeEnd;  // the range whose MACs left are shown
    // rangeFrom is the range's next MAC, not its first (Account.ini's begin,
    // which moves on with every write): the MACs below it, down to the start
    // of its block of 2^24, that the ledger holds in use count into the
    // range's size.
    bool rangeFromIsNext = false;
    std::function<std::chrono::system_clock::time_point()> clock;  // tests set their own
};

// "Today" is the day of the process's local time zone (TZ), in which the
// line works.
//
// Thread-safe. Two read-only connections, each opened on first use and
// again after it failed: the quick calls take turns on one; exports and
// searches through the whole ledger (Rows with a q that is no whole MAC)
// take turns on the other, so that the page's figures never wait for them.
class LineApi {
public:
    explicit LineApi(LineApiOptions options) : m_options(std::move(options)) {}

    ApiAnswer Summary();
    ApiAnswer Rows(const ApiParams& params);
    ApiAnswer InDoubt();
    ApiAnswer Ranges();
    // The rows of `params` (as Rows, every row unless limit is given),
    // oldest first, for an export; or the refusal.
    std::optional<ApiAnswer> ExportRows(const ApiParams& params, std::vector<Attempt>* rows);

private:
    // A connection to the ledger and the turns taken on it.
    struct Lane {
        std::mutex mutex;  // held through every use of `store`: it serves one thread at a time
        std::unique_ptr<LedgerStore> store;
    };

    // The lane's store, or the answer that says why there is none. Hold lane.mutex.
    std::optional<ApiAnswer> Store(Lane& lane, LedgerStore** store);
    // The rows of `filter`, newest first, or the answer that says why not.
    std::optional<ApiAnswer> ListRows(Lane& lane, const AttemptFilter& filter, std::vector<Attempt>* rows);
    // `search` gets the part of q to look for in the rows' texts, if any.
    std::optional<ApiAnswer> Filter(const ApiParams& params, int defaultLimit, AttemptFilter* filter,
                                    std::string* search) const;
    // Refuses with `error`, and drops the lane's store. Hold lane.mutex.
    ApiAnswer Failed(Lane& lane, const LedgerError& error);
    // Rows whose SN, device name, address or MAC holds `text`, any case,
    // newest first, at most `limit`.
    // `filter` as ListRows, its limit counting the rows found.
    std::optional<ApiAnswer> SearchRows(AttemptFilter filter, const std::string& text, std::vector<Attempt>* rows);
    // The failed devices of the day from `dayStart` on.
    std::optional<ApiAnswer> FailedToday(Lane& lane, LedgerStore& store, const std::string& dayStart, Json* failures,
                                         std::map<std::string, int64_t>* byStation);
    // The range's figures, or null without a range.
    std::optional<ApiAnswer> RangeFigures(Lane& lane, LedgerStore& store, const LineSummary& summary, Json* range);
    std::chrono::system_clock::time_point Now() const;

    LineApiOptions m_options;
    Lane m_quick;  // the figures, the last rows, a whole MAC's rows
    DayRows m_dayRows;  // read with m_quick; guarded by m_quick.mutex
    Lane m_slow;   // exports and searches
};

}  // namespace korvo::ledger
