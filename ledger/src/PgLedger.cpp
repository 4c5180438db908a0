#include <korvo/ledger/PgLedger.h>

#include <algorithm>
#include <functional>

#include <korvo/ledger/SqliteLedger.h>

#include "LedgerRows.h"
#include "PgLedgerStore.h"
#include "PgSchema.h"

namespace korvo::ledger {

namespace pg {

namespace {

constexpr char kUsed[] = "item = 'mac' AND outcome IN ('taken', 'written', 'in doubt')";

Param MacNumber(const std::optional<MacAddress>& mac) {
    if (!mac) return std::nullopt;
    return ToText(static_cast<int64_t>(MacToNumber(*mac)));
}

// "$n", the placeholder of the n-th bound value.
std::string Placeholder(size_t n) {
    std::string text(1, '$');
    text += std::to_string(n);
    return text;
}

}  // namespace

std::string PgLedgerStore::Now() const {
    return FormatUtcTime(m_options.clock ? m_options.clock() : std::chrono::system_clock::now());
}

LedgerStatus PgLedgerStore::Setup() {
    if (m_options.readOnly) return CheckSchema(*m_db);
    if (auto done = SetUpSchema(*m_db); !done) return done;
    // A station that names a range that is not there is told at once, not at
    // its first press.
    if (!m_options.range.empty()) {
        auto range = FindRange(m_options.range, false);
        if (!range) return range.Error();
        m_drawsFrom = TakeRange{range.Value().begin, range.Value().end};
    }
    if (!m_options.ledgerId.empty()) {
        if (auto done = Register(m_options.ledgerId, m_options.ledgerSentBefore); !done) return done;
    }
    return MarkAbandonedRowsInDoubt();
}

LedgerStatus PgLedgerStore::MarkAbandonedRowsInDoubt() {
    // Every connection of this station holds a shared advisory lock on its
    // name for as long as it lives; the server lets it go when a process dies.
    // Whoever gets it exclusively is alone: the rows this station left as
    // taken belong to processes that ended without storing their outcome.
    // Otherwise they may belong to a press still running. A row a station
    // made in its own ledger first (origin_id) keeps the time of its last
    // change there: the ledger sends what it knows of the press when the
    // station is back, and an upload only ever replaces an older state.
    const std::vector<Param> station = {Station()};
    auto alone = m_db->Query("SELECT pg_try_advisory_lock(hashtext('korvo-station:' || $1))", station);
    if (!alone) return alone.Error();
    if (alone.Value().Text(0, 0) == "t") {
        // Most opens find nothing to mark.
        auto left = m_db->Query("SELECT EXISTS (SELECT 1 FROM attempts WHERE station = $1 AND outcome = 'taken')",
                                station);
        if (!left) return left.Error();
        if (left.Value().Text(0, 0) == "t") {
            auto marked = m_db->Run(
                "UPDATE attempts SET outcome = 'in doubt', "
                "updated = CASE WHEN origin_id IS NULL THEN $1 ELSE updated END, message = CASE message WHEN '' THEN "
                "'the program ended before the outcome was stored' ELSE message END "
                "WHERE station = $2 AND outcome = 'taken'",
                {Now(), Station()});
            if (!marked) return marked;
        }
        if (auto done = m_db->Run("SELECT pg_advisory_unlock(hashtext('korvo-station:' || $1))", station); !done) {
            return done;
        }
    }
    if (auto done = m_db->Run("SELECT pg_advisory_lock_shared(hashtext('korvo-station:' || $1))", station); !done) {
        return done;
    }
    return Durable();
}

LedgerResult<int64_t> PgLedgerStore::Insert(const Attempt& row) {
    auto key = DeviceKeyOf(row.device);
    if (!key) return key.Error();
    auto inserted = m_db->Query(
        "INSERT INTO attempts (time, updated, station, item, device_type, address, port, device_name, device_model, "
        "device_mac, mac, mac_num, sn, outcome, message, device_key) "
        "VALUES ($1, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING id",
        {Now(), Station(), std::string(ItemText(row.item)), row.device.deviceType, row.device.address,
         ToText(row.device.port), row.device.name, row.device.model, rows::MacColumn(row.device.reportedMac),
         rows::MacColumn(row.mac), row.item == Item::kMac ? MacNumber(row.mac) : std::nullopt, row.sn,
         std::string(OutcomeText(row.outcome)), row.message, key.Value()});
    if (!inserted) return inserted.Error();
    return inserted.Value().Int(0, 0);
}

LedgerResult<int64_t> PgLedgerStore::InsertAlone(const Attempt& row) {
    // One statement is a transaction of its own.
    return Insert(row);
}

LedgerStatus PgLedgerStore::Durable() {
    auto confirmed = m_db->Query("SELECT korvo_flush($1), nextval('korvo_line_counter')", {Station()});
    if (!confirmed) return confirmed.Error();
    m_lineCounter = confirmed.Value().Int(0, 1);
    return Done{};
}

LedgerStatus PgLedgerStore::RecordSkipped(SkippedMac skipped, const DeviceRef& device, TakeResult& result) {
    Attempt row;
    row.item = Item::kMac;
    row.device = device;
    row.mac = skipped.mac;
    row.outcome = Outcome::kSkipped;
    row.message = rows::SkippedMessage(skipped);
    auto id = Insert(row);
    if (!id) return id.Error();
    result.skipped.push_back(std::move(skipped));
    return Done{};
}

LedgerResult<bool> PgLedgerStore::TakeOrSkip(uint64_t candidate, const DeviceRef& device, TakeResult& result) {
    const MacAddress mac = MacFromNumber(candidate);
    auto user = m_db->Query((std::string("SELECT outcome, time, station FROM attempts WHERE ") + kUsed +
                             " AND mac_num = $1 LIMIT 1")
                                .c_str(),
                            {ToText(static_cast<int64_t>(candidate))});
    if (!user) return user.Error();
    if (user.Value().Count() > 0) {
        auto skipped = RecordSkipped(SkippedMac{mac, OutcomeFromText(user.Value().Text(0, 0)).value_or(Outcome::kWritten),
                                                user.Value().Text(0, 1), user.Value().Text(0, 2)},
                                     device, result);
        if (!skipped) return skipped.Error();
        return false;
    }
    Attempt row;
    row.item = Item::kMac;
    row.device = device;
    row.mac = mac;
    row.outcome = Outcome::kTaken;
    auto id = Insert(row);
    if (!id) return id.Error();
    result.taken.push_back(Reservation{id.Value(), mac});
    return true;
}

LedgerResult<TakeResult> PgLedgerStore::TakeMacs(const TakeRange& range, int count, const DeviceRef& device) {
    if (count < 1) return LedgerError{LedgerErrorKind::kRefused, "at least one MAC must be taken"};
    auto result = m_options.range.empty() ? TakeFromWalk(range, count, device) : TakeFromNamedRange(count, device);
    if (!result) return result;
    // Committed without waiting for the disk, so that the locks were short;
    // on disk (and on a synchronous standby) before any MAC is sent.
    if (auto done = Durable(); !done) return done.Error();
    std::sort(result.Value().taken.begin(), result.Value().taken.end(),
              [](const Reservation& a, const Reservation& b) { return MacToNumber(a.mac) < MacToNumber(b.mac); });
    return result;
}

LedgerResult<TakeResult> PgLedgerStore::TakeFromWalk(const TakeRange& range, int count, const DeviceRef& device) {
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done.Error();
    // Takers that walk a range of their own may meet on the same MACs: a
    // transaction-level advisory lock lets one walk at a time, so that none
    // sees a MAC as free that another is about to insert (the unique index
    // would refuse the second insert, but as an error instead of a skip).
    if (auto done = m_db->Run("SELECT pg_advisory_xact_lock(hashtext('korvo-ledger walk'))"); !done) {
        return done.Error();
    }
    TakeResult result;
    const uint64_t end = MacToNumber(range.end);
    for (uint64_t candidate = MacToNumber(range.from); candidate < end && result.taken.size() < size_t(count);
         ++candidate) {
        if (auto taken = TakeOrSkip(candidate, device, result); !taken) return taken.Error();
    }
    if (auto done = transaction.Commit(); !done) return done.Error();
    return result;
}

LedgerResult<TakeResult> PgLedgerStore::TakeFromNamedRange(int count, const DeviceRef& device) {
    // korvo_draw takes a row lock on the range (SELECT ... FOR UPDATE): the
    // takers of one range queue for the moment of one statement, and the next
    // reads the range's cursor and given-back MACs only after this one
    // committed, so no two takers ever get the same MAC. Takers of other
    // ranges do not wait. Unlike a sequence, the cursor moves only with a
    // committed take, so a take that dies leaves no hole; the unique index on
    // the MACs in use is the last guard behind it. The draw and the rows are
    // one statement, so the lock lasts no longer than it.
    auto key = DeviceKeyOf(device);
    if (!key) return key.Error();
    TakeResult result;
    while (result.taken.size() < size_t(count)) {
        const std::string now = Now();
        auto drawn = m_db->Query(
            "WITH drawn AS (SELECT * FROM korvo_draw($1, $2)), taken AS ("
            "INSERT INTO attempts (time, updated, station, item, device_type, address, port, device_name, "
            "device_model, device_mac, mac, mac_num, outcome, device_key) "
            "SELECT $3, $3, $4, 'mac', $5, $6, $7, $8, $9, $10, korvo_mac_text(d.mac), d.mac, 'taken', $11 "
            "FROM drawn d WHERE d.used_outcome IS NULL RETURNING id, mac_num) "
            "SELECT d.mac, t.id, d.used_outcome, d.used_time, d.used_station FROM drawn d "
            "LEFT JOIN taken t ON t.mac_num = d.mac ORDER BY d.mac",
            {m_options.range, ToText(count - static_cast<int>(result.taken.size())), now, Station(),
             device.deviceType, device.address, ToText(device.port), device.name, device.model,
             rows::MacColumn(device.reportedMac), key.Value()});
        if (!drawn) return drawn.Error();
        const Rows& rows = drawn.Value();
        if (rows.Count() == 0) break;  // the range has no MAC left
        for (int i = 0; i < rows.Count(); ++i) {
            const MacAddress mac = MacFromNumber(uint64_t(rows.Int(i, 0)));
            if (!rows.Null(i, 1)) {
                result.taken.push_back(Reservation{rows.Int(i, 1), mac});
                continue;
            }
            // Used by a row made outside the range's pool: out of the pool now, and passed over.
            auto skipped = RecordSkipped(
                SkippedMac{mac, OutcomeFromText(rows.Text(i, 2)).value_or(Outcome::kWritten), rows.Text(i, 3),
                           rows.Text(i, 4)},
                device, result);
            if (!skipped) return skipped.Error();
        }
    }
    return result;
}

LedgerStatus PgLedgerStore::SetOutcome(int64_t id, const OutcomeUpdate& update) {
    if (auto refused = rows::RefuseOutcome(update)) return *refused;
    std::vector<Param> params = {ToText(id), std::string(OutcomeText(update.outcome)), update.message, Now()};
    std::string sql = "UPDATE attempts SET outcome = $2, message = $3, updated = $4";
    if (update.device) {
        auto key = DeviceKeyOf(*update.device);
        if (!key) return key.Error();
        sql += ", device_type = $5, address = $6, port = $7, device_name = $8, device_model = $9, device_mac = $10, "
               "device_key = $11";
        params.insert(params.end(), {update.device->deviceType, update.device->address, ToText(update.device->port),
                                     update.device->name, update.device->model,
                                     rows::MacColumn(update.device->reportedMac), key.Value()});
    }
    // Only an SN row takes the MAC of its press: a MAC row's MAC is what it hands out.
    if (update.pressMac) {
        params.push_back(rows::MacColumn(update.pressMac));
        sql += ", mac = CASE item WHEN 'sn' THEN " + Placeholder(params.size()) + " ELSE mac END";
    }
    params.push_back(std::string(update.verified ? "1" : "0"));
    sql += ", verified = " + Placeholder(params.size()) + "::integer";
    // One statement that checks and changes; not flushed (see LedgerStore::SetOutcome).
    sql += " WHERE id = $1 AND outcome IN ('taken', 'in doubt')";
    auto changed = m_db->Query(sql.c_str(), params);
    if (!changed) return changed.Error();
    if (changed.Value().Affected() == 1) return Done{};
    auto current = m_db->Query("SELECT outcome FROM attempts WHERE id = $1", {ToText(id)});
    if (!current) return current.Error();
    if (current.Value().Count() == 0) return rows::NoRow(id);
    if (auto refused = rows::RefuseChange(id, current.Value().Text(0, 0))) return *refused;
    return LedgerError{LedgerErrorKind::kRefused, "ledger row " + std::to_string(id) + " changed meanwhile"};
}

LedgerResult<int64_t> PgLedgerStore::RecordSn(const DeviceRef& device, std::string_view sn,
                                              const std::optional<MacAddress>& pressMac, Outcome outcome,
                                              std::string_view message) {
    return InsertAlone(rows::SnRow(device, sn, pressMac, outcome, message));
}

LedgerResult<int64_t> PgLedgerStore::RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                                       std::string_view message) {
    return InsertAlone(rows::FailedPressRow(device, item, sn, message));
}

LedgerStatus PgLedgerStore::AppendNote(int64_t id, std::string_view note) {
    auto changed = m_db->Query(
        "UPDATE attempts SET message = CASE message WHEN '' THEN $2 ELSE message || '; ' || $2 END, updated = $3 "
        "WHERE id = $1",
        {ToText(id), std::string(note), Now()});
    if (!changed) return changed.Error();
    if (changed.Value().Affected() == 0) return rows::NoRow(id);
    return Done{};
}

LedgerResult<std::vector<Attempt>> PgLedgerStore::ListExcept(const AttemptFilter& filter,
                                                             const std::vector<int64_t>& exceptOrigins) {
    std::string sql = std::string("SELECT ") + rows::kColumns + " FROM attempts WHERE true";
    std::vector<Param> params;
    auto bind = [&](std::string value) {
        params.emplace_back(std::move(value));
        return Placeholder(params.size());
    };
    if (filter.mac) {
        const std::string mac = bind(MacToUpperHex(*filter.mac));
        sql += " AND (mac = " + mac + " OR device_mac = " + mac + ")";
    }
    if (!filter.sn.empty()) sql += " AND sn = " + bind(filter.sn);
    if (!filter.address.empty()) sql += " AND address = " + bind(filter.address);
    if (filter.outcome) sql += " AND outcome = " + bind(std::string(OutcomeText(*filter.outcome)));
    if (!filter.since.empty()) sql += " AND time >= " + bind(filter.since);
    if (!filter.until.empty()) sql += " AND time < " + bind(filter.until);
    if (!exceptOrigins.empty()) {
        std::string ids(1, '{');
        for (int64_t id : exceptOrigins) {
            if (ids.size() > 1) ids.push_back(',');
            ids.append(std::to_string(id));
        }
        ids.push_back('}');
        const std::string station = bind(Station());
        sql += " AND NOT (station = " + station + " AND origin_id IS NOT NULL AND origin_id = ANY(" + bind(ids) +
               "::bigint[]))";
    }
    sql += " ORDER BY time DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT " + bind(ToText(filter.limit));
    auto found = m_db->Query(sql.c_str(), params);
    if (!found) return found.Error();
    std::vector<Attempt> result;
    result.reserve(size_t(found.Value().Count()));
    for (int i = 0; i < found.Value().Count(); ++i) result.push_back(rows::ReadRow(found.Value().At(i)));
    return result;
}

LedgerResult<Attempt> PgLedgerStore::Resolve(const MacAddress& mac, Resolution resolution) {
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done.Error();
    auto found = m_db->Query((std::string("SELECT ") + rows::kColumns + " FROM attempts WHERE " + kUsed +
                              " AND mac_num = $1 LIMIT 1 FOR UPDATE")
                                 .c_str(),
                             {MacNumber(mac)});
    if (!found) return found.Error();
    if (found.Value().Count() == 0) return rows::NotInUse(mac);
    Attempt row = rows::ReadRow(found.Value().At(0));
    if (auto refused = rows::RefuseResolve(row)) return *refused;
    rows::ApplyResolution(row, resolution, Now(), Station());
    auto done = m_db->Run(
        "UPDATE attempts SET outcome = $2, resolution = $3, resolved_time = $4, resolved_station = $5, "
        "updated = $4 WHERE id = $1",
        {ToText(row.id), std::string(OutcomeText(row.outcome)), std::string(ResolutionText(resolution)),
         row.resolvedTime, row.resolvedStation});
    if (!done) return done.Error();
    if (auto committed = transaction.Commit(); !committed) return committed.Error();
    if (auto flushed = Durable(); !flushed) return flushed.Error();
    return row;
}

LedgerResult<Attempt> PgLedgerStore::UndoResolve(const MacAddress& mac) {
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done.Error();
    auto found = m_db->Query((std::string("SELECT ") + rows::kColumns +
                              " FROM attempts WHERE item = 'mac' AND mac_num = $1 AND resolution <> '' "
                              "ORDER BY id DESC LIMIT 1 FOR UPDATE")
                                 .c_str(),
                             {MacNumber(mac)});
    if (!found) return found.Error();
    if (found.Value().Count() == 0) return rows::NoDecision(mac);
    Attempt row = rows::ReadRow(found.Value().At(0));
    // A later row that took the MAC (skipped rows only passed it over).
    auto later = m_db->Query(
        "SELECT id, time, station FROM attempts WHERE item = 'mac' AND mac_num = $1 AND id > $2 "
        "AND outcome <> 'skipped' ORDER BY id LIMIT 1",
        {MacNumber(mac), ToText(row.id)});
    if (!later) return later.Error();
    if (later.Value().Count() > 0) {
        return rows::TakenAgain(mac, later.Value().Int(0, 0), later.Value().Text(0, 1), later.Value().Text(0, 2));
    }
    const std::string now = Now();
    rows::ApplyUndo(row, now, Station());
    auto done = m_db->Run(
        "UPDATE attempts SET outcome = 'in doubt', resolution = '', resolved_time = '', resolved_station = '', "
        "message = $2, updated = $3 WHERE id = $1",
        {ToText(row.id), row.message, now});
    if (!done) return done.Error();
    if (auto committed = transaction.Commit(); !committed) return committed.Error();
    if (auto flushed = Durable(); !flushed) return flushed.Error();
    return row;
}

LedgerResult<std::string> PgLedgerStore::DeviceKeyOf(const DeviceRef& device) {
    if (!device.reportedMac) return std::string();
    const std::string reported = MacToUpperHex(*device.reportedMac);
    // The MAC it reports was given to it by a row of this ledger: then it is
    // the device that row was for.
    auto giver = m_db->Query(
        (std::string("SELECT device_key FROM attempts WHERE ") + kUsed + " AND mac_num = $1 LIMIT 1").c_str(),
        {MacNumber(device.reportedMac)});
    if (!giver) return giver.Error();
    if (giver.Value().Count() > 0) {
        const std::string key = giver.Value().Text(0, 0);
        return key.empty() ? reported : key;
    }
    return reported;
}

LedgerResult<CheckReport> PgLedgerStore::Check() {
    // PostgreSQL checks its pages itself as it reads them (a damaged one is
    // an error of the query); what is left to look for is the ledger's own
    // rule.
    CheckReport report;
    auto twice = m_db->Query(
        "SELECT mac, id FROM attempts WHERE item = 'mac' AND outcome = 'written' AND mac IN "
        "(SELECT mac FROM attempts WHERE item = 'mac' AND outcome = 'written' GROUP BY mac HAVING count(*) > 1) "
        "ORDER BY mac, id");
    if (!twice) return twice.Error();
    for (int i = 0; i < twice.Value().Count(); ++i) {
        const MacAddress mac = ParseMacText(twice.Value().Text(i, 0)).value_or(MacAddress{});
        if (report.writtenTwice.empty() || report.writtenTwice.back().mac != mac) {
            report.writtenTwice.push_back(CheckReport::Duplicate{mac, {}});
        }
        report.writtenTwice.back().rows.push_back(twice.Value().Int(i, 1));
    }
    return report;
}

LedgerResult<int64_t> PgLedgerStore::CountUsed(uint64_t from, uint64_t end) {
    if (from >= end) return int64_t{0};
    auto used = m_db->Query(
        (std::string("SELECT count(*) FROM attempts WHERE ") + kUsed + " AND mac_num >= $1 AND mac_num < $2").c_str(),
        {ToText(static_cast<int64_t>(from)), ToText(static_cast<int64_t>(end))});
    if (!used) return used.Error();
    return used.Value().Int(0, 0);
}

}  // namespace pg

LedgerResult<std::unique_ptr<PgLedger>> OpenPgLedger(PgLedgerOptions options) {
    if (options.station.empty()) options.station = HostStationName();
    auto connection = pg::Connection::Open(
        pg::ConnectOptions{options.connection, options.connectTimeout, options.statementTimeout, options.readOnly});
    if (!connection) return connection.Error();
    auto store = std::make_unique<pg::PgLedgerStore>(std::move(connection.Value()), std::move(options));
    if (auto done = store->Setup(); !done) return done.Error();
    return std::unique_ptr<PgLedger>(std::move(store));
}

}  // namespace korvo::ledger
