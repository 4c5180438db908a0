// The figures of the whole line that a supervisor's view shows, read from
// the ledger in one call (LedgerStore::Summarize). Times are the ledger's
// texts (UTC, ISO 8601 with milliseconds); counts are rows. Rows are counted
// by the ten minutes of their time, which is what the ledger keeps counts
// of: a start time counts from the start of its ten minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korvo/core/MacAddress.h>

namespace korvo::ledger {

struct SummaryQuery {
    std::string hourStart;  // rows from these ten minutes on count as "this hour"
    std::string dayStart;   // rows from these ten minutes on count as "today"; failures are counted from here
    std::string rateStart;  // the rate over time starts with these ten minutes
    // The range whose MACs left are counted: [from, end), as TakeRange.
    std::optional<MacAddress> rangeFrom, rangeEnd;
};

struct StationFigures {
    std::string station;
    int64_t macsWrittenHour = 0, macsWrittenToday = 0;
    int64_t snsWrittenHour = 0, snsWrittenToday = 0;
    int64_t failedToday = 0;
    int64_t inDoubt = 0;  // at any time, not only today
};

struct FailureCause {
    std::string station;
    std::string message;  // the cause as the operator saw it
    int64_t count = 0;
};

struct RateBucket {
    std::string start;  // the ten minutes: the time's first 15 characters, e.g. "2026-12-12T08:3"
    std::string station;
    int64_t macsWritten = 0;
};

struct LineSummary {
    std::vector<StationFigures> stations;  // by name
    std::vector<FailureCause> failures;    // today's, most frequent first
    std::vector<RateBucket> rate;          // by time, then station
    // The MACs of the query's range that no row uses (taken, written or in
    // doubt), when a range was given.
    std::optional<int64_t> rangeSize, rangeLeft;
};

}  // namespace korvo::ledger
