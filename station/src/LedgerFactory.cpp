#include <korvo/station/LedgerFactory.h>

#include <korvo/ledger/LedgerSettings.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::station {

ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath) {
    return [settingsPath]() -> ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> {
        const ledger::LedgerSettings settings = ledger::ReadLedgerSettings(settingsPath);
        if (settings.connection.empty()) {
            ledger::LedgerOptions options;
            options.station = settings.station;
            return ledger::OpenSqliteLedger(ledger::LedgerPathBeside(settingsPath), options);
        }
        ledger::PgLedgerOptions options;
        options.connection = settings.connection;
        options.range = settings.range;
        options.station = settings.station;
        auto opened = ledger::OpenPgLedger(options);
        if (!opened) return opened.Error();
        return std::unique_ptr<ledger::LedgerStore>(std::move(opened.Value()));
    };
}

}  // namespace korvo::station
