// The rows of the line's day, kept between two summaries: read whole once,
// then only those of the last minutes at each refresh, so that a busy day's
// tens of thousands of rows are not read again every two seconds.
//
// A row whose time lies more than kOverlap before the refresh before (a
// station's clock far behind, rows a shared ledger's station sends late) or
// whose outcome changed after that shows from the next whole read, at most
// kWholeEvery later. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

class DayRows {
public:
    static constexpr std::chrono::minutes kOverlap{10};
    static constexpr std::chrono::minutes kWholeEvery{10};

    // Brings the rows of the day from `dayStart` up to date as of `now`; the
    // ledger's error, leaving the rows as they were, if it could not.
    std::optional<LedgerError> Refresh(LedgerStore& store, const std::string& dayStart,
                                       std::chrono::system_clock::time_point now);

    // The day's rows, oldest first (by time, then id).
    std::vector<const Attempt*> Rows() const;

private:
    std::string m_dayStart;
    std::optional<std::chrono::system_clock::time_point> m_wholeAt, m_lastAt;
    std::map<std::pair<std::string, int64_t>, Attempt> m_rows;  // by time and id: a row's time never changes
};

}  // namespace korvo::ledger
