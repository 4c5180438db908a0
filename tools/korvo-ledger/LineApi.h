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
    std::function<std::chrono::system_clock::time_point()> clock;  // tests set their own
};

// Thread-safe: calls from the server's threads take turns on one read-only
// connection, opened on first use and again after it failed.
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
    // The store, or the answer that says why there is none.
    std::optional<ApiAnswer> Store(LedgerStore** store);
    // The rows of `filter`, newest first, or the answer that says why not.
    std::optional<ApiAnswer> ListRows(const AttemptFilter& filter, std::vector<Attempt>* rows);
    std::optional<ApiAnswer> Filter(const ApiParams& params, int defaultLimit, AttemptFilter* filter) const;
    ApiAnswer Failed(const LedgerError& error);
    std::chrono::system_clock::time_point Now() const;

    LineApiOptions m_options;
    std::mutex m_mutex;  // held through every call: the store serves one thread at a time
    std::unique_ptr<LedgerStore> m_store;
};

}  // namespace korvo::ledger
