// The leases of the PostgreSQL ledger: MACs a station holds ahead to ride
// through an outage, the rows it made meanwhile, and what the server still
// remembers of them.
#include <algorithm>

#include <korvo/ledger/SqliteLedger.h>

#include "LedgerRows.h"
#include "PgLedgerStore.h"

namespace korvo::ledger::pg {

namespace {

constexpr char kUsedBy[] = "item = 'mac' AND outcome IN ('taken', 'written', 'in doubt')";

}  // namespace

LedgerResult<std::vector<MacAddress>> PgLedgerStore::Lease(int count) {
    if (count < 1) return std::vector<MacAddress>{};
    if (m_options.range.empty()) return LedgerError{LedgerErrorKind::kRefused, "this station names no shared range"};
    // From the range's pool as takes are, under its row lock (korvo_draw); a
    // MAC a row uses is passed over.
    auto leased = m_db->Query(
        "INSERT INTO leases (mac_num, range_name, station, since) SELECT d.mac, $1, $2, $3 "
        "FROM korvo_draw($1, $4) d WHERE d.used_outcome IS NULL RETURNING mac_num",
        {m_options.range, Station(), Now(), ToText(count)});
    if (!leased) return leased.Error();
    if (auto done = Durable(); !done) return done.Error();
    std::vector<MacAddress> macs;
    for (int i = 0; i < leased.Value().Count(); ++i) macs.push_back(MacFromNumber(uint64_t(leased.Value().Int(i, 0))));
    std::sort(macs.begin(), macs.end(), [](const MacAddress& a, const MacAddress& b) { return MacToNumber(a) < MacToNumber(b); });
    return macs;
}

LedgerResult<int64_t> PgLedgerStore::ReleaseLease(const std::string& station) {
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done.Error();
    // Every connection of a station holds a shared lock on its name (see
    // MarkAbandonedRowsInDoubt); a station that holds one is not gone.
    auto away = m_db->Query("SELECT pg_try_advisory_xact_lock(hashtext('korvo-station:' || $1))", {station});
    if (!away) return away.Error();
    if (away.Value().Text(0, 0) != "t") {
        return LedgerError{LedgerErrorKind::kRefused,
                           "station " + station +
                               " is connected to the shared ledger: its lease is released only once its ledger is "
                               "gone; nothing changed"};
    }
    // A MAC of the lease that no row on the server uses may still have been
    // handed out by the ledger that is gone: it is in doubt, not free.
    auto doubted = m_db->Query(
        (std::string("WITH gone AS (DELETE FROM leases WHERE station = $1 RETURNING mac_num) "
                     "INSERT INTO attempts (time, updated, station, item, mac, mac_num, outcome, message) "
                     "SELECT $2, $2, $1, 'mac', korvo_mac_text(g.mac_num), g.mac_num, 'in doubt', "
                     "'leased to station ' || $1 || ', whose ledger was released as gone: it may have handed this "
                     "MAC out without sending its row' FROM gone g WHERE NOT EXISTS (SELECT 1 FROM attempts WHERE ") +
         kUsedBy + " AND mac_num = g.mac_num) ORDER BY g.mac_num")
            .c_str(),
        {station, Now()});
    if (!doubted) return doubted.Error();
    // The ledger that is gone is refused should it come back; its rows stay,
    // no longer to be sent again, so that a new ledger's ids are its own.
    auto released = m_db->Run(
        "WITH gone AS (DELETE FROM station_ledgers WHERE station = $1 RETURNING ledger_id) "
        "INSERT INTO released_ledgers (station, ledger_id, time) "
        "SELECT $1, coalesce((SELECT ledger_id FROM gone), ''), $2 ON CONFLICT DO NOTHING",
        {station, Now()});
    if (!released) return released.Error();
    if (auto done = m_db->Run("UPDATE attempts SET origin_id = NULL WHERE station = $1 AND origin_id IS NOT NULL",
                              {station});
        !done) {
        return done.Error();
    }
    if (auto done = transaction.Commit(); !done) return done.Error();
    if (auto done = Durable(); !done) return done.Error();
    return doubted.Value().Affected();
}

LedgerStatus PgLedgerStore::Register(const std::string& ledgerId, bool sentBefore) {
    Transaction transaction(*m_db);
    if (auto done = transaction.Begin(); !done) return done;
    const std::string& station = Station();
    // Two ledgers under one new name at once: the second waits, then finds the first.
    if (auto done = m_db->Run("SELECT pg_advisory_xact_lock(hashtext('korvo-ledger:' || $1))", {station}); !done) {
        return done;
    }
    auto known = m_db->Query(
        "SELECT (SELECT ledger_id FROM station_ledgers WHERE station = $1), "
        "EXISTS (SELECT 1 FROM released_ledgers WHERE station = $1 AND ledger_id = $2), "
        "EXISTS (SELECT 1 FROM released_ledgers WHERE station = $1), "
        "EXISTS (SELECT 1 FROM attempts WHERE station = $1 AND origin_id IS NOT NULL) "
        "OR EXISTS (SELECT 1 FROM leases WHERE station = $1)",
        {station, ledgerId});
    if (!known) return known.Error();
    const Rows& row = known.Value();
    const bool registered = !row.Null(0, 0);
    const std::string why =
        registered ? (row.Text(0, 0) == ledgerId ? std::string() : "knows station " + station + " by another ledger")
        : row.Text(0, 1) == "t" ? "released this ledger of station " + station + " as gone (korvo-ledger lease release)"
        : row.Text(0, 2) != "t" && row.Text(0, 3) == "t" && !sentBefore
            ? "has rows or a lease of station " + station + " that this ledger never sent"
            : std::string();
    if (!why.empty()) {
        return LedgerError{LedgerErrorKind::kOtherLedger,
                           "The shared ledger " + why +
                               " (a lost or copied ledger, or another machine of the same name): this station takes "
                               "no MAC and sends nothing; see the README's shared range section"};
    }
    if (!registered) {
        if (auto done = m_db->Run("INSERT INTO station_ledgers (station, ledger_id, since) VALUES ($1, $2, $3)",
                                  {station, ledgerId, Now()});
            !done) {
            return done;
        }
    }
    if (auto done = transaction.Commit(); !done) return done;
    return Durable();
}

LedgerResult<int64_t> PgLedgerStore::ReturnLease(const std::vector<MacAddress>& macs) {
    if (macs.empty()) return int64_t{0};
    std::string numbers;
    for (const MacAddress& mac : macs) {
        numbers += numbers.empty() ? "{" : ",";
        numbers += ToText(static_cast<int64_t>(MacToNumber(mac)));
    }
    numbers += "}";
    auto returned = m_db->Query(
        (std::string("WITH gone AS (DELETE FROM leases WHERE station = $1 AND mac_num = ANY ($2::bigint[]) "
                     "RETURNING mac_num, range_name) "
                     "INSERT INTO returned_macs (mac_num, range_name) SELECT mac_num, range_name FROM gone g "
                     "WHERE NOT EXISTS (SELECT 1 FROM attempts WHERE ") +
         kUsedBy + " AND mac_num = g.mac_num) ON CONFLICT (mac_num) DO NOTHING")
            .c_str(),
        {Station(), numbers});
    if (!returned) return returned.Error();
    if (auto done = Durable(); !done) return done.Error();
    return returned.Value().Affected();
}

namespace {

// The columns of uploaded rows, one array each: the statement takes every
// row at once, so a batch costs one round trip to the server and one
// commit however many rows it holds.
struct UploadColumns {
    static constexpr int kCount = 22;
    std::string arrays[kCount];

    // PostgreSQL's array syntax: each element quoted, NULL unquoted.
    void Add(int column, const Param& value) {
        std::string& array = arrays[column];
        array.push_back(array.empty() ? '{' : ',');
        if (!value) {
            array.append("NULL");
            return;
        }
        array.push_back('"');
        for (char c : *value) {
            if (c == '"' || c == '\\') array.push_back('\\');
            array.push_back(c);
        }
        array.push_back('"');
    }
    std::vector<Param> Params() const {
        std::vector<Param> params;
        for (const std::string& array : arrays) params.emplace_back(array + "}");
        return params;
    }
};

}  // namespace

LedgerStatus PgLedgerStore::Upload(const std::vector<Attempt>& rows) {
    if (rows.empty()) return Done{};
    UploadColumns columns;
    for (const Attempt& row : rows) {
        // The key the station's own ledger gave the device, which knew it then.
        std::string key = row.device.key;
        if (key.empty() && row.device.reportedMac) {
            auto found = DeviceKeyOf(row.device);
            if (!found) return found.Error();
            key = found.Value();
        }
        const Param macNumber =
            row.item == Item::kMac && row.mac ? Param(ToText(static_cast<int64_t>(MacToNumber(*row.mac)))) : std::nullopt;
        const Param values[UploadColumns::kCount] = {
            row.time, row.updated, Station(), std::string(ItemText(row.item)), row.device.deviceType,
            row.device.address, ToText(row.device.port), row.device.name, row.device.model,
            rows::MacColumn(row.device.reportedMac), rows::MacColumn(row.mac), macNumber, row.sn,
            std::string(OutcomeText(row.outcome)), row.message, key,
            row.resolution ? std::string(ResolutionText(*row.resolution)) : std::string(), row.resolvedTime,
            row.resolvedStation, ToText(row.id), ToText(row.version), std::string(row.verified ? "1" : "0")};
        for (int column = 0; column < UploadColumns::kCount; ++column) columns.Add(column, values[column]);
    }
    // One statement, so one transaction: the batch is stored whole or not at
    // all, in the order of the rows. A row's state is stored only over an
    // older one (each change in the station's ledger counts in its version;
    // rows from before versions were kept compare their times): an upload of
    // a station that died may reach the server after its next start sent the
    // row as it is now, and must not take it back. A decision stored on the
    // server (Resolve) leaves the version as it is, so the station's next
    // change of the row wins over it, whatever the two machines' clocks say.
    return m_db->Run(
        "INSERT INTO attempts (time, updated, station, item, device_type, address, port, device_name, device_model, "
        "device_mac, mac, mac_num, sn, outcome, message, device_key, resolution, resolved_time, resolved_station, "
        "origin_id, origin_version, verified) SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], "
        "$6::text[], $7::integer[], $8::text[], $9::text[], $10::text[], $11::text[], $12::bigint[], $13::text[], "
        "$14::text[], $15::text[], $16::text[], $17::text[], $18::text[], $19::text[], $20::bigint[], $21::bigint[], "
        "$22::integer[]) "
        "ON CONFLICT (station, origin_id) WHERE origin_id IS NOT NULL DO UPDATE SET updated = EXCLUDED.updated, "
        "time = EXCLUDED.time, item = EXCLUDED.item, "
        "device_type = EXCLUDED.device_type, address = EXCLUDED.address, port = EXCLUDED.port, "
        "device_name = EXCLUDED.device_name, device_model = EXCLUDED.device_model, device_mac = EXCLUDED.device_mac, "
        "mac = EXCLUDED.mac, outcome = EXCLUDED.outcome, message = EXCLUDED.message, "
        "device_key = EXCLUDED.device_key, resolution = EXCLUDED.resolution, "
        "resolved_time = EXCLUDED.resolved_time, resolved_station = EXCLUDED.resolved_station, "
        "origin_version = EXCLUDED.origin_version, verified = EXCLUDED.verified "
        "WHERE attempts.origin_version < EXCLUDED.origin_version "
        "OR (attempts.origin_version = EXCLUDED.origin_version AND attempts.updated <= EXCLUDED.updated)",
        columns.Params());
}

LedgerResult<PgLedger::StationMemory> PgLedgerStore::Remembers() {
    StationMemory memory;
    auto leased = m_db->Query("SELECT mac_num FROM leases WHERE station = $1 ORDER BY mac_num", {Station()});
    if (!leased) return leased.Error();
    for (int i = 0; i < leased.Value().Count(); ++i) {
        memory.leased.push_back(MacFromNumber(uint64_t(leased.Value().Int(i, 0))));
    }
    auto uploaded = m_db->Query(
        "SELECT count(*), coalesce(max(origin_id), 0), "
        "(SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM korvo_line_counter) "
        "FROM attempts WHERE station = $1 AND origin_id IS NOT NULL",
        {Station()});
    if (!uploaded) return uploaded.Error();
    memory.uploadedRows = uploaded.Value().Int(0, 0);
    memory.lastUploadedId = uploaded.Value().Int(0, 1);
    memory.lineCounter = uploaded.Value().Int(0, 2);
    return memory;
}

}  // namespace korvo::ledger::pg
