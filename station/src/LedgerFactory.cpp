/*
 * Picks and opens the ledger a station writes to from the [LEDGER] settings read from the settings
 * file. LedgerOpenerFor returns an opener that rereads those settings each time it runs and opens
 * one of three stores. With no connection it opens a SQLite file beside the settings file. With a
 * connection and a range it opens a shared ledger that draws through a lease. With only a
 * connection it opens the database itself. The other functions open a database or an existing
 * ledger file for administration, and lock the shared range over a fresh connection.
 */
#include <korvo/station/LedgerFactory.h>

#include <korvo/ledger/LedgerSettings.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::station {

namespace {

// The database that [LEDGER] names, as this station connects to it.
ledger::PgLedgerOptions RemoteOptions(const ledger::LedgerSettings& settings) {
    ledger::PgLedgerOptions remote;
    remote.connection = settings.connection;
    remote.station = settings.station;
    return remote;
}

}  // namespace

// Captures the path and callback by value, so the opener outlives the caller's strings and sees
// settings changed between opens.
ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath, RangeNews onRange) {
    return [settingsPath, onRange]() -> ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> {
        const ledger::LedgerSettings settings = ledger::ReadLedgerSettings(settingsPath);
        // Empty connection: the station's own file ledger, with the station's name from the
        // settings.
        if (settings.connection.empty()) {
            ledger::LedgerOptions options;
            options.station = settings.station;
            return ledger::OpenSqliteLedger(ledger::LedgerPathBeside(settingsPath), options);
        }
        ledger::PgLedgerOptions remote = RemoteOptions(settings);
        // The range is set here rather than in RemoteOptions, so LockSharedRange's connection
        // carries none and names the range in its LockRange call instead.
        remote.range = settings.range;
        if (!settings.range.empty()) {
            // A named range is drawn from through a lease, so the station
            // rides through an outage of the server.
            ledger::SharedLedgerOptions options;
            options.path = ledger::LedgerPathBeside(settingsPath);
            options.local.station = settings.station;
            options.remote = remote;
            options.leaseSize = settings.leaseSize;
            // Only a shared ledger gets onRange, so a station without a named range never has its
            // callback called from here.
            options.onRange = onRange;
            return ledger::OpenSharedLedger(options);
        }
        // Connection but no range: the database is the store, with the PgLedger handed back as the
        // LedgerStore base.
        auto opened = ledger::OpenPgLedger(remote);
        if (!opened) return opened.Error();
        return std::unique_ptr<ledger::LedgerStore>(std::move(opened.Value()));
    };
}

// A given connection wins; with none given and a file named, the empty string comes back and the
// settings are not read. Example: ("", fileNamed true) gives "", ("", false) gives the settings'
// connection.
std::string ChooseConnection(const std::string& settingsPath, const std::string& connection, bool fileNamed) {
    if (!connection.empty() || fileNamed) return connection;
    return ledger::ReadLedgerSettings(settingsPath).connection;
}

ledger::LedgerResult<std::unique_ptr<ledger::PgLedger>> OpenDatabaseLedger(const std::string& connection) {
    ledger::PgLedgerOptions options;
    options.connection = connection;
    return ledger::OpenPgLedger(options);
}

ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> OpenLedgerFile(const std::string& path) {
    ledger::LedgerOptions options;
    // Unlike the station's own open above, which leaves the options at their defaults, this open
    // sets mustExist.
    options.mustExist = true;
    return ledger::OpenSqliteLedger(path, options);
}

ledger::LedgerStatus LockSharedRange(const std::string& settingsPath, bool locked) {
    const ledger::LedgerSettings settings = ledger::ReadLedgerSettings(settingsPath);
    // Needs both a connection and a range; otherwise kNotFound comes back without connecting.
    if (settings.connection.empty() || settings.range.empty()) {
        return ledger::LedgerError{ledger::LedgerErrorKind::kNotFound, "this station draws from no shared range"};
    }
    auto opened = ledger::OpenPgLedger(RemoteOptions(settings));
    if (!opened) return opened.Error();
    return opened.Value()->LockRange(settings.range, locked);
}

}  // namespace korvo::station
