// The named ranges of the PostgreSQL ledger.
#include <korvo/ledger/SqliteLedger.h>

#include "PgLedgerStore.h"

namespace korvo::ledger::pg {

namespace {

// Binds a MAC as the decimal text of its number, the form of the bigint columns mac_num, begin_mac
// and end_mac.
Param Number(const MacAddress& mac) { return ToText(static_cast<int64_t>(MacToNumber(mac))); }

// A range's end is exclusive, so the text shows its last MAC, end minus 1: numbers 16 to 32 read
// as the MACs of 16 through 31.
std::string Span(const MacAddress& begin, const MacAddress& end) {
    return MacToUpperHex(begin) + ".." + MacToUpperHex(MacFromNumber(MacToNumber(end) - 1));
}

// Reads one row in the column order of kRangeColumns; PostgreSQL gives a boolean as the text "t"
// or "f".
SharedRange RangeAt(const Rows& rows, int row) {
    SharedRange range;
    range.name = rows.Text(row, 0);
    range.begin = MacFromNumber(uint64_t(rows.Int(row, 1)));
    range.end = MacFromNumber(uint64_t(rows.Int(row, 2)));
    range.locked = rows.Text(row, 3) == "t";
    range.created = rows.Text(row, 4);
    return range;
}

// Every query whose rows go through RangeAt starts with this list, so the column positions match.
constexpr char kRangeColumns[] = "SELECT name, begin_mac, end_mac, locked, created FROM ranges";

}  // namespace

// FOR UPDATE locks the range's row until the caller's transaction ends, so it keeps others from
// changing that range only when called inside one; a missing name gives kNotFound.
LedgerResult<SharedRange> PgLedgerStore::FindRange(const std::string& name, bool forUpdate) {
    const std::string sql = std::string(kRangeColumns) + " WHERE name = $1" + (forUpdate ? " FOR UPDATE" : "");
    auto found = m_db->Query(sql.c_str(), {name});
    if (!found) return found.Error();
    if (found.Value().Count() == 0) {
        return m_db->Error(LedgerErrorKind::kNotFound, "range " + name + " does not exist");
    }
    return RangeAt(found.Value(), 0);
}

// The end is exclusive: begin 10 and end 10 hold no MAC and are refused before the database is
// touched.
LedgerStatus PgLedgerStore::CreateRange(const SharedRange& range) {
    if (range.name.empty()) return LedgerError{LedgerErrorKind::kRefused, "a range needs a name"};
    if (MacToNumber(range.begin) >= MacToNumber(range.end)) {
        return LedgerError{LedgerErrorKind::kRefused, "range " + range.name + " would hold no MAC: its end " +
                                                          MacToUpperHex(range.end) + " is not after its begin " +
                                                          MacToUpperHex(range.begin)};
    }
    // The overlap and name checks, the insert and the counter leap share one transaction, and the
    // range exists only once it commits.
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done;
    // The message names the range in the way; the exclusion constraint is
    // what refuses it when two are created at the same moment.
    auto overlap = m_db->Query((std::string(kRangeColumns) +
                                " WHERE int8range(begin_mac, end_mac) && int8range($1, $2) ORDER BY begin_mac LIMIT 1")
                                   .c_str(),
                               {Number(range.begin), Number(range.end)});
    // int8range is half-open like the range, so [100,200) and [200,300) do not overlap while
    // [150,250) does; ORDER BY begin_mac names the lowest range in the way.
    if (!overlap) return overlap.Error();
    if (overlap.Value().Count() > 0) {
        const SharedRange other = RangeAt(overlap.Value(), 0);
        return m_db->Error(LedgerErrorKind::kRefused, "range " + range.name + " (" + Span(range.begin, range.end) +
                                                          ") overlaps range " + other.name + " (" +
                                                          Span(other.begin, other.end) + ")");
    }
    // Checked here to give a clear message; the primary key on name refuses a duplicate anyway.
    auto exists = m_db->Query("SELECT 1 FROM ranges WHERE name = $1", {range.name});
    if (!exists) return exists.Error();
    if (exists.Value().Count() > 0) {
        return m_db->Error(LedgerErrorKind::kRefused, "a range named " + range.name + " exists already");
    }
    // next_mac starts at begin: no MAC of the new range has been handed out yet.
    auto inserted = m_db->Run(
        "INSERT INTO ranges (name, begin_mac, end_mac, next_mac, locked, created) VALUES ($1, $2, $3, $2, $4, $5)",
        {range.name, Number(range.begin), Number(range.end), range.locked ? "true" : "false", Now()});
    if (!inserted) return inserted;
    // A new range is how a line goes on after its database was restored
    // (README): the line's counter leaps past whatever the stations saw
    // before, so that they take the database as it is now. A leap in normal
    // times hides nothing: only a counter gone back tells of a loss.
    if (auto done = m_db->Run("SELECT setval('korvo_line_counter', "
                              "(SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM korvo_line_counter) + "
                              "4294967296)");
        !done) {
        // is_called false means the sequence never gave a value, so its last_value counts as 0;
        // e.g. last value 7 becomes 7 + 4294967296 = 4294967303.
        return done;
    }
    if (auto done = transaction.Commit(); !done) return done;
    // The commit does not wait for the disk (see korvo_flush), so Durable runs before success is
    // reported.
    return Durable();
}

// Sorted by name; no ranges gives an empty vector, not an error.
LedgerResult<std::vector<SharedRange>> PgLedgerStore::ListRanges() {
    auto found = m_db->Query((std::string(kRangeColumns) + " ORDER BY name").c_str());
    if (!found) return found.Error();
    std::vector<SharedRange> ranges;
    for (int i = 0; i < found.Value().Count(); ++i) ranges.push_back(RangeAt(found.Value(), i));
    return ranges;
}

// Query rather than Run, so the count of changed rows can be read; zero means no range has that
// name. korvo_draw refuses any take from a locked range.
LedgerStatus PgLedgerStore::LockRange(const std::string& name, bool locked) {
    auto changed = m_db->Query("UPDATE ranges SET locked = $2 WHERE name = $1", {name, locked ? "true" : "false"});
    if (!changed) return changed.Error();
    if (changed.Value().Affected() == 0) {
        return m_db->Error(LedgerErrorKind::kNotFound, "range " + name + " does not exist");
    }
    return Durable();
}

// Reads without a row lock; every count comes from the rows as they stand.
LedgerResult<RangeReport> PgLedgerStore::ShowRange(const std::string& name) {
    RangeReport report;
    auto range = FindRange(name, false);
    if (!range) return range.Error();
    report.range = range.Value();
    report.size = static_cast<int64_t>(MacToNumber(report.range.end) - MacToNumber(report.range.begin));
    // A clock in the options fixes "now" for the rate windows and run-out times; without one the
    // system clock is used.
    const auto now = m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
    const std::string hourAgo = FormatUtcTime(now - std::chrono::hours(1));
    const std::string dayAgo = FormatUtcTime(now - std::chrono::hours(24));
    // One statement, so that every figure is of the same moment.
    auto counts = m_db->Query(
        "SELECT count(*) FILTER (WHERE outcome = 'written'), count(*) FILTER (WHERE outcome = 'in doubt'), "
        "count(*) FILTER (WHERE outcome = 'taken'), "
        "count(*) FILTER (WHERE outcome = 'written' AND updated >= $3), "
        "count(*) FILTER (WHERE outcome = 'written' AND updated >= $4), "
        "(SELECT count(*) FROM returned_macs WHERE range_name = $5), "
        "(SELECT next_mac - begin_mac FROM ranges WHERE name = $5) "
        "FROM attempts WHERE item = 'mac' AND outcome IN ('taken', 'written', 'in doubt') "
        "AND mac_num >= $1 AND mac_num < $2",
        {Number(report.range.begin), Number(report.range.end), hourAgo, dayAgo, name});
    if (!counts) return counts.Error();
    const Rows& row = counts.Value();
    report.written = row.Int(0, 0);
    report.inDoubt = row.Int(0, 1);
    report.taken = row.Int(0, 2);
    report.givenBack = row.Int(0, 5);
    // handedOut is next_mac minus begin_mac: the MACs korvo_draw has moved past, returned ones
    // included.
    report.handedOut = row.Int(0, 6);
    // Leased MACs that a row already uses are left out here, since the attempts counts include
    // them already.
    auto leases = m_db->Query(
        "SELECT station, count(*), min(since) FROM leases l WHERE range_name = $1 AND NOT EXISTS "
        "(SELECT 1 FROM attempts WHERE item = 'mac' AND outcome IN ('taken', 'written', 'in doubt') "
        "AND mac_num = l.mac_num) GROUP BY station ORDER BY station",
        {name});
    if (!leases) return leases.Error();
    for (int i = 0; i < leases.Value().Count(); ++i) {
        const Rows& lease = leases.Value();
        report.leases.push_back({lease.Text(i, 0), lease.Int(i, 1), lease.Text(i, 2)});
        report.leased += lease.Int(i, 1);
    }
    // Given-back MACs can be taken again, so they count as free: size 1000, handedOut 300 and
    // givenBack 20 leave 720.
    report.free = report.size - report.handedOut + report.givenBack;
    // What handed-out MACs none of the figures accounts for: 300 handed out against 250 written, 5
    // in doubt, 10 taken, 15 leased and 20 given back leaves 0.
    report.gap = report.handedOut - report.written - report.inDoubt - report.taken - report.leased - report.givenBack;
    // Lists at most kRangeReportGaps taken or in-doubt MACs, lowest first; an outcome text that
    // does not parse reads as in doubt.
    auto gaps = m_db->Query(
        "SELECT mac_num, outcome, station, updated, message FROM attempts WHERE item = 'mac' "
        "AND outcome IN ('taken', 'in doubt') AND mac_num >= $1 AND mac_num < $2 ORDER BY mac_num LIMIT $3",
        {Number(report.range.begin), Number(report.range.end), ToText(kRangeReportGaps)});
    if (!gaps) return gaps.Error();
    for (int i = 0; i < gaps.Value().Count(); ++i) {
        const Rows& g = gaps.Value();
        report.gaps.push_back({MacFromNumber(uint64_t(g.Int(i, 0))), OutcomeFromText(g.Text(i, 1)).value_or(Outcome::kInDoubt),
                               g.Text(i, 2), g.Text(i, 3), g.Text(i, 4)});
    }
    // The hour figure is already per hour; the day's count is divided by 24, so 480 writes in the
    // day give 20 an hour.
    report.ratePerHourLastHour = static_cast<double>(row.Int(0, 3));
    report.ratePerHourLastDay = static_cast<double>(row.Int(0, 4)) / 24.0;
    // Hours left are free over rate: 720 free at 20 an hour run out 36 hours after now; a rate of
    // zero or less gives an empty string.
    auto runsOut = [&](double perHour) -> std::string {
        if (perHour <= 0) return "";
        const auto left = std::chrono::duration<double, std::ratio<3600>>(static_cast<double>(report.free) / perHour);
        return FormatUtcTime(now + std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    };
    report.runsOutAtHourRate = runsOut(report.ratePerHourLastHour);
    report.runsOutAtDayRate = runsOut(report.ratePerHourLastDay);
    return report;
}

}  // namespace korvo::ledger::pg
