/*
 * Keeps the day's rows in a map keyed by time and id: each refresh reads either the whole day or
 * only the rows since the last refresh less kOverlap, and merges them over those already kept.
 */
#include "DayRows.h"

#include <korvo/ledger/SqliteLedger.h>

namespace korvo::ledger {

std::optional<LedgerError> DayRows::Refresh(LedgerStore& store, const std::string& dayStart,
                                            std::chrono::system_clock::time_point now) {
    // A new day, a first call, a whole read kWholeEvery old or a clock gone back (now before the
    // last refresh) forces a whole read.
    const bool whole = dayStart != m_dayStart || !m_wholeAt || !m_lastAt || now - *m_wholeAt >= kWholeEvery ||
                       now < *m_lastAt;
    AttemptFilter filter;
    filter.since = whole ? dayStart : std::max(dayStart, FormatUtcTime(*m_lastAt - kOverlap));
    auto rows = store.List(filter);
    if (!rows) return rows.Error();
    if (whole) {
        m_rows.clear();
        m_dayStart = dayStart;
        m_wholeAt = now;
    }
    for (Attempt& row : rows.Value()) {
        std::pair<std::string, int64_t> key{row.time, row.id};
        m_rows.insert_or_assign(std::move(key), std::move(row));
    }
    m_lastAt = now;
    return std::nullopt;
}

std::vector<const Attempt*> DayRows::Rows() const {
    std::vector<const Attempt*> rows;
    rows.reserve(m_rows.size());
    for (const auto& [key, row] : m_rows) rows.push_back(&row);
    return rows;
}

}  // namespace korvo::ledger
