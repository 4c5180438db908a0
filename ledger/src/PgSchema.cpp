/*
 * Creates the PostgreSQL ledger's schema on first use, brings an older one up to date, and checks
 * it for a reader. kMigrations holds one script per version step; SetUpSchema takes an advisory
 * lock, reads the stored version through StoredVersion, runs every missing script in order and
 * records the new version in one transaction, while CheckSchema only reads and refuses any version
 * but the current one. StoredVersion tells an empty database (0) from one of another program by
 * the tables and the meta row it finds. The scripts themselves also put rules into the database:
 * the returned-MAC trigger, the korvo_draw pool function, the korvo_flush durability step, the
 * origin-row guard and the line counter.
 */
#include "PgSchema.h"

#include <iterator>
#include <string>

#include <korvo/ledger/PgLedger.h>

namespace korvo::ledger::pg {

namespace {

// Each entry brings the schema from its index to the next version. Later
// versions append here; an entry is never changed once released.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE korvo_ledger_meta (key text PRIMARY KEY, value text NOT NULL);
CREATE TABLE attempts (
    id bigserial PRIMARY KEY,
    time text COLLATE "C" NOT NULL,
    updated text COLLATE "C" NOT NULL,
    station text COLLATE "C" NOT NULL,
    item text COLLATE "C" NOT NULL CHECK (item IN ('mac', 'sn')),
    device_type text COLLATE "C" NOT NULL DEFAULT '',
    address text COLLATE "C" NOT NULL DEFAULT '',
    port integer NOT NULL DEFAULT 0,
    device_name text COLLATE "C" NOT NULL DEFAULT '',
    device_model text COLLATE "C" NOT NULL DEFAULT '',
    device_mac text COLLATE "C" NOT NULL DEFAULT '',
    device_key text COLLATE "C" NOT NULL DEFAULT '',
    mac text COLLATE "C" NOT NULL DEFAULT '',
    -- Texts compare byte by byte, as the times and MACs need, whatever the
    -- database's locale.
    -- The MAC of a MAC row as a number, for ranges; NULL on SN rows.
    mac_num bigint,
    sn text COLLATE "C" NOT NULL DEFAULT '',
    outcome text COLLATE "C" NOT NULL CHECK (outcome IN ('taken', 'written', 'failed', 'in doubt', 'skipped')),
    message text COLLATE "C" NOT NULL DEFAULT '',
    resolution text COLLATE "C" NOT NULL DEFAULT '' CHECK (resolution IN ('', 'written', 'free')),
    resolved_time text COLLATE "C" NOT NULL DEFAULT '',
    resolved_station text COLLATE "C" NOT NULL DEFAULT '',
    -- A row a station made in its own ledger first (while it worked from its
    -- lease) carries that ledger's id: sent again, it is the same row.
    origin_id bigint
);
CREATE UNIQUE INDEX attempts_origin ON attempts (station, origin_id) WHERE origin_id IS NOT NULL;
-- The database itself refuses a second row that uses a MAC still in use,
-- whichever station makes it.
CREATE UNIQUE INDEX attempts_mac_in_use ON attempts (mac_num)
    WHERE item = 'mac' AND outcome IN ('taken', 'written', 'in doubt');
CREATE INDEX attempts_mac ON attempts (mac);
CREATE INDEX attempts_device_mac ON attempts (device_mac);
CREATE INDEX attempts_sn ON attempts (sn);
CREATE INDEX attempts_time ON attempts (time);
CREATE INDEX attempts_station_outcome ON attempts (station, outcome);
CREATE TABLE ranges (
    name text COLLATE "C" PRIMARY KEY CHECK (name <> ''),
    begin_mac bigint NOT NULL,
    end_mac bigint NOT NULL,
    -- Below it every MAC was handed out once; from it on none was.
    next_mac bigint NOT NULL,
    locked boolean NOT NULL DEFAULT false,
    created text COLLATE "C" NOT NULL,
    CHECK (begin_mac < end_mac AND next_mac BETWEEN begin_mac AND end_mac),
    -- No MAC belongs to two ranges, however many stations create them at once.
    EXCLUDE USING gist (int8range(begin_mac, end_mac) WITH &&)
);
-- MACs of a range handed out and given back, taken first by the next take.
CREATE TABLE returned_macs (
    mac_num bigint PRIMARY KEY,
    range_name text COLLATE "C" NOT NULL REFERENCES ranges (name)
);
CREATE INDEX returned_macs_range ON returned_macs (range_name, mac_num);
-- MACs a station holds ahead, to work through an outage of this server. A
-- leased MAC is out of the range's pool until the lease is released: then
-- the ones no row uses return to it.
CREATE TABLE leases (
    mac_num bigint PRIMARY KEY,
    range_name text COLLATE "C" NOT NULL REFERENCES ranges (name),
    station text COLLATE "C" NOT NULL,
    since text COLLATE "C" NOT NULL
);
CREATE INDEX leases_station ON leases (station);
-- When a station's lease was released by hand, so that the station tells a
-- lease taken from it on purpose from a server that forgot it.
CREATE TABLE lease_releases (
    station text COLLATE "C" NOT NULL,
    time text COLLATE "C" NOT NULL
);
-- A MAC given back (failed, or freed by an operator) returns to its range;
-- one put in use again (an operator's decision taken back) leaves it. Kept by
-- the database, so that no client can forget it.
CREATE FUNCTION korvo_track_returned() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    -- A leased MAC stays with its station, which may hand it out again.
    IF NEW.outcome = 'failed' THEN
        INSERT INTO returned_macs (mac_num, range_name)
            SELECT NEW.mac_num, name FROM ranges
            WHERE NEW.mac_num >= begin_mac AND NEW.mac_num < next_mac
                AND NOT EXISTS (SELECT 1 FROM leases WHERE mac_num = NEW.mac_num)
            ON CONFLICT (mac_num) DO NOTHING;
    ELSE
        DELETE FROM returned_macs WHERE mac_num = NEW.mac_num;
    END IF;
    RETURN NEW;
END $$;
CREATE TRIGGER attempts_track_returned AFTER UPDATE OF outcome ON attempts FOR EACH ROW
    WHEN (NEW.item = 'mac' AND NEW.mac_num IS NOT NULL AND OLD.outcome IS DISTINCT FROM NEW.outcome
          AND (NEW.outcome = 'failed' OR OLD.outcome = 'failed'))
    EXECUTE FUNCTION korvo_track_returned();
-- The MAC as the rows store it: "00:11:22:AA:BB:CC".
CREATE FUNCTION korvo_mac_text(mac bigint) RETURNS text LANGUAGE sql IMMUTABLE AS $$
    SELECT upper(regexp_replace(lpad(to_hex(mac), 12, '0'), '(..)(?=.)', '\1:', 'g'))
$$;
-- Takes up to `wanted` MACs out of a range's pool: given back ones first,
-- lowest first, then the next never handed out. Each comes with the row
-- that uses it, if one does (it is out of the pool all the same: the caller
-- passes it over). The one home of the pool's rule, for takes and leases.
CREATE FUNCTION korvo_draw(p_range text, wanted integer)
RETURNS TABLE (mac bigint, used_outcome text, used_time text, used_station text)
LANGUAGE plpgsql AS $$
DECLARE
    r record;
    picked bigint[];
    fresh bigint;
BEGIN
    -- The row lock on the range: see PgLedgerStore::TakeFromNamedRange.
    SELECT begin_mac, end_mac, next_mac, locked INTO r FROM ranges WHERE name = p_range FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'range % does not exist', p_range USING ERRCODE = 'KV404';
    END IF;
    IF r.locked THEN
        RAISE EXCEPTION 'range % is locked', p_range USING ERRCODE = 'KV423';
    END IF;
    WITH gone AS (
        DELETE FROM returned_macs g WHERE g.mac_num IN
            (SELECT x.mac_num FROM returned_macs x WHERE x.range_name = p_range ORDER BY x.mac_num LIMIT wanted)
        RETURNING g.mac_num)
    SELECT coalesce(array_agg(gone.mac_num ORDER BY gone.mac_num), '{}') INTO picked FROM gone;
    fresh := least(wanted - coalesce(array_length(picked, 1), 0), r.end_mac - r.next_mac);
    IF fresh > 0 THEN
        picked := picked || ARRAY(SELECT generate_series(r.next_mac, r.next_mac + fresh - 1));
        UPDATE ranges SET next_mac = r.next_mac + fresh WHERE name = p_range;
    END IF;
    RETURN QUERY SELECT p.m, u.outcome, u.time, u.station FROM unnest(picked) AS p (m)
        LEFT JOIN LATERAL (SELECT a.outcome, a.time, a.station FROM attempts a
            WHERE a.item = 'mac' AND a.outcome IN ('taken', 'written', 'in doubt') AND a.mac_num = p.m LIMIT 1) u
        ON true ORDER BY p.m;
END $$;
-- Commits go without waiting for the disk, for short locks (see
-- pg::Connection); korvo_flush ends a transaction that does wait, which
-- brings every earlier commit of the server to disk (and to a synchronous
-- standby) with it. One row per station, so flushes do not queue.
CREATE TABLE station_flushes (station text COLLATE "C" PRIMARY KEY, n bigint NOT NULL);
CREATE FUNCTION korvo_flush(p_station text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    PERFORM set_config('synchronous_commit', 'on', true);
    INSERT INTO station_flushes (station, n) VALUES (p_station, 1)
        ON CONFLICT (station) DO UPDATE SET n = station_flushes.n + 1;
END $$;
INSERT INTO korvo_ledger_meta (key, value) VALUES ('application', 'korvo-ledger'), ('schema', '0');
)sql",
    // 1 -> 2: each station's own ledger is known by the identity kept in its
    // file, so that a second ledger under a known name (lost and begun anew,
    // copied, a cloned machine) is refused before it changes anything.
    R"sql(
CREATE TABLE station_ledgers (
    station text COLLATE "C" PRIMARY KEY,
    ledger_id text COLLATE "C" NOT NULL,
    since text COLLATE "C" NOT NULL
);
-- Ledgers whose station's lease an operator released as gone: one that
-- comes back after all is refused, since its MACs may be in use elsewhere.
CREATE TABLE released_ledgers (
    station text COLLATE "C" NOT NULL,
    ledger_id text COLLATE "C" NOT NULL,
    time text COLLATE "C" NOT NULL,
    PRIMARY KEY (station, ledger_id)
);
-- A row sent from a station's own ledger stays the row it is: sent again it
-- may change its state, never its item, time or (on a MAC row) its MAC. A
-- row of another ledger under the same id is refused, not merged.
CREATE FUNCTION korvo_keep_origin() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'row % of station % on the shared ledger is another row than the one sent under that id',
        OLD.origin_id, OLD.station USING ERRCODE = 'KV409';
END $$;
CREATE TRIGGER attempts_keep_origin BEFORE UPDATE ON attempts FOR EACH ROW
    WHEN (OLD.origin_id IS NOT NULL AND NEW.origin_id IS NOT DISTINCT FROM OLD.origin_id
          AND (NEW.item <> OLD.item OR NEW.time <> OLD.time OR (OLD.item = 'mac' AND NEW.mac <> OLD.mac)))
    EXECUTE FUNCTION korvo_keep_origin();
-- Moves on with every confirmed write of any station (korvo_flush's
-- callers take the next value in the same transaction) and never back,
-- but when the database forgot: restored from an older backup, or a standby
-- promoted without the last commits. A station keeps the highest value it
-- saw confirmed, so any station that wrote since tells.
CREATE SEQUENCE korvo_line_counter;
-- The version of a row sent from a station's own ledger (Attempt::version):
-- a state of the row replaces another only when it is newer there, whatever
-- the clocks of the station and of a machine that resolved the row say.
ALTER TABLE attempts ADD COLUMN origin_version bigint NOT NULL DEFAULT 0;
)sql",
    // 2 -> 3: whether the row's outcome was read back from the device
    // (Attempt::verified); an integer, so that a row reads alike from both
    // backends.
    R"sql(
ALTER TABLE attempts ADD COLUMN verified integer NOT NULL DEFAULT 0;
)sql",
};
// kMigrations has three entries, so this holds only while kPgLedgerSchemaVersion is 3; it keeps
// kMigrations[from] in bounds for every from in [stored version, kPgLedgerSchemaVersion), the
// range the loop in SetUpSchema walks.
static_assert(std::size(kMigrations) == kPgLedgerSchemaVersion, "one migration per schema version");

// Serialises the stations that set up one database at the same moment.
constexpr char kSetupLock[] = "SELECT pg_advisory_xact_lock(hashtext('korvo-ledger schema'))";

// The database's schema version: 0 when it holds no ledger (and no table
// of the name), an error when it holds another program's.
LedgerResult<int64_t> StoredVersion(Connection& connection) {
    // to_regclass yields NULL instead of raising an error for a name with no table, so one query
    // tells both tables' presence without aborting the transaction; each boolean comes back as the
    // text "t" or "f".
    auto meta = connection.Query("SELECT to_regclass('korvo_ledger_meta') IS NOT NULL, "
                                 "to_regclass('attempts') IS NOT NULL");
    if (!meta) return meta.Error();
    // No meta table: a database with an "attempts" table is taken as another program's, and one
    // with neither table as empty.
    if (meta.Value().Text(0, 0) != "t") {
        if (meta.Value().Text(0, 1) == "t") {
            return connection.Error(LedgerErrorKind::kNotALedger,
                                    "has a table \"attempts\" of another program; left unchanged");
        }
        // Version 0 makes SetUpSchema run every migration from the first, and makes CheckSchema
        // answer kNotFound.
        return int64_t{0};
    }
    // Scalar subqueries put both meta values into a single row, whichever keys exist.
    auto stored = connection.Query(
        "SELECT (SELECT value FROM korvo_ledger_meta WHERE key = 'application'), "
        "(SELECT value FROM korvo_ledger_meta WHERE key = 'schema')");
    if (!stored) return stored.Error();
    // The first migration writes 'korvo-ledger' under 'application'; a meta table without that
    // value belongs to something else and is left untouched.
    if (stored.Value().Text(0, 0) != "korvo-ledger") {
        return connection.Error(LedgerErrorKind::kNotALedger, "is the database of another program; left unchanged");
    }
    // The first migration stores '0' here and SetUpSchema overwrites it with the final version in
    // the same transaction, so a committed database holds the final figure.
    return stored.Value().Int(0, 1);
}

// Builds the refusal for a database past this code's schema, e.g. "schema 4, this version reads up
// to 3".
LedgerError NewerSchema(Connection& connection, int64_t version) {
    return connection.Error(LedgerErrorKind::kNewerSchema, "was made by a newer version of Korvo (schema " +
                                                               std::to_string(version) + ", this version reads up to " +
                                                               std::to_string(kPgLedgerSchemaVersion) +
                                                               "); left unchanged");
}

}  // namespace

// Each mismatch has its own error kind: no ledger is kNotFound, a newer schema kNewerSchema, an
// older one kRefused, since this path never migrates.
LedgerStatus CheckSchema(Connection& connection) {
    auto version = StoredVersion(connection);
    if (!version) return version.Error();
    if (version.Value() == 0) return connection.Error(LedgerErrorKind::kNotFound, "holds no Korvo ledger");
    if (version.Value() > kPgLedgerSchemaVersion) return NewerSchema(connection, version.Value());
    if (version.Value() < kPgLedgerSchemaVersion) {
        return connection.Error(LedgerErrorKind::kRefused, "has an older schema: a station brings it up to date first");
    }
    return Done{};
}

// The lock, the version read, every migration and the version update all run in one transaction,
// committed together at the end.
LedgerStatus SetUpSchema(Connection& connection) {
    Transaction transaction(connection);
    if (auto done = transaction.Begin(); !done) return done;
    // pg_advisory_xact_lock holds a key derived by hashtext from a fixed string until this
    // transaction ends, so a second station setting up the same database waits here until the
    // first has committed.
    if (auto done = connection.Run(kSetupLock); !done) return done;
    // Read only once the lock is held, so that two stations do not both start running the
    // migrations.
    auto stored = StoredVersion(connection);
    if (!stored) return stored.Error();
    const int64_t version = stored.Value();
    // Returns without committing; a newer schema is never touched.
    if (version > kPgLedgerSchemaVersion) return NewerSchema(connection, version);
    // Already current: commits the transaction that held only the lock and the read, changing
    // nothing.
    if (version == kPgLedgerSchemaVersion) return transaction.Commit();
    // Runs the steps in order from the stored version: a database at 1 gets kMigrations[1] then
    // kMigrations[2] (1 to 2, 2 to 3), an empty one all three, starting with the script that
    // creates the tables.
    for (int64_t from = version; from < kPgLedgerSchemaVersion; ++from) {
        // Several statements in one call: libpq's simple protocol, no values bound.
        if (auto done = connection.RunScript(kMigrations[from]); !done) return done;
    }
    // Sets the version the migrations end at, e.g. "3", bound as text, replacing the '0' written
    // by the first script or the older stored figure.
    if (auto done = connection.Run("UPDATE korvo_ledger_meta SET value = $1 WHERE key = 'schema'",
                                   {std::to_string(kPgLedgerSchemaVersion)});
        !done) {
        return done;
    }
    return transaction.Commit();
}

}  // namespace korvo::ledger::pg
