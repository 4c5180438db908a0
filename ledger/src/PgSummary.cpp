// The line's figures from the PostgreSQL ledger. Counted from the rows
// themselves: the server's indexes on time and outcome keep a day's figures
// quick without count tables.
#include <algorithm>

#include "LedgerRows.h"
#include "PgLedgerStore.h"

namespace korvo::ledger::pg {

// Times are text compared byte by byte, so a 15-character prefix selects by its leading
// characters: per station, the hour figures compare that prefix of time with hourStart's, the day
// filter takes rows whose time is at or after dayStart's prefix.
LedgerResult<LineSummary> PgLedgerStore::Summarize(const SummaryQuery& query) {
    LineSummary summary;
    auto counts = m_db->Query(
        "SELECT station, "
        "count(*) FILTER (WHERE item = 'mac' AND outcome = 'written' AND substr(time, 1, 15) >= $1), "
        "count(*) FILTER (WHERE item = 'mac' AND outcome = 'written'), "
        "count(*) FILTER (WHERE item = 'sn' AND outcome = 'written' AND substr(time, 1, 15) >= $1), "
        "count(*) FILTER (WHERE item = 'sn' AND outcome = 'written'), "
        "count(*) FILTER (WHERE outcome = 'failed') "
        "FROM attempts WHERE time >= $2 GROUP BY station",
        {query.hourStart.substr(0, 15), query.dayStart.substr(0, 15)});
    if (!counts) return counts.Error();
    for (int i = 0; i < counts.Value().Count(); ++i) {
        const Rows& r = counts.Value();
        // The last figure, in doubt, is left 0 and filled below by rows::SetInDoubt.
        summary.stations.push_back({r.Text(i, 0), r.Int(i, 1), r.Int(i, 2), r.Int(i, 3), r.Int(i, 4), r.Int(i, 5), 0});
    }
    // In doubt is counted over all rows, with no time limit, unlike the other figures.
    auto inDoubt = m_db->Query("SELECT station, count(*) FROM attempts WHERE outcome = 'in doubt' GROUP BY station");
    if (!inDoubt) return inDoubt.Error();
    for (int i = 0; i < inDoubt.Value().Count(); ++i) {
        rows::SetInDoubt(summary, inDoubt.Value().Text(i, 0), inDoubt.Value().Int(i, 1));
    }
    rows::SortStations(summary);

    // The 100 commonest failure messages since dayStart, ties ordered by station then message.
    auto failures = m_db->Query(
        "SELECT station, message, count(*) FROM attempts WHERE time >= $1 AND outcome = 'failed' "
        "GROUP BY station, message ORDER BY count(*) DESC, station, message LIMIT 100",
        {query.dayStart});
    if (!failures) return failures.Error();
    for (int i = 0; i < failures.Value().Count(); ++i) {
        const Rows& r = failures.Value();
        summary.failures.push_back({r.Text(i, 0), r.Text(i, 1), r.Int(i, 2)});
    }

    // Writes per station in each bucket sharing a 15-character time prefix from rateStart on.
    auto rate = m_db->Query(
        "SELECT substr(time, 1, 15) AS bucket, station, count(*) FROM attempts "
        "WHERE time >= $1 AND item = 'mac' AND outcome = 'written' "
        "GROUP BY 1, 2 ORDER BY 1, 2",
        {query.rateStart.substr(0, 15)});
    if (!rate) return rate.Error();
    for (int i = 0; i < rate.Value().Count(); ++i) {
        summary.rate.push_back({rate.Value().Text(i, 0), rate.Value().Text(i, 1), rate.Value().Int(i, 2)});
    }

    // Only when both bounds are given: an end at or below from gives size 0, and left never drops
    // below 0 (size 100, 120 used gives 0).
    if (query.rangeFrom && query.rangeEnd) {
        const uint64_t from = MacToNumber(*query.rangeFrom), end = MacToNumber(*query.rangeEnd);
        auto used = CountUsed(from, end);
        if (!used) return used.Error();
        summary.rangeSize = end > from ? static_cast<int64_t>(end - from) : 0;
        summary.rangeLeft = std::max<int64_t>(0, *summary.rangeSize - used.Value());
    }
    return summary;
}

}  // namespace korvo::ledger::pg
