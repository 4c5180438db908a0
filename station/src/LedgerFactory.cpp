#include <korvo/station/LedgerFactory.h>

#include <korvo/core/Profile.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>

namespace korvo::station {

LedgerSettings ReadLedgerSettings(const std::string& settingsPath) {
    LedgerSettings settings;
    settings.connection = ReadProfileWholeText(settingsPath, kSectionLedger, "CONNECTION");
    settings.range = ReadProfileWholeText(settingsPath, kSectionLedger, "RANGE");
    settings.station = ReadProfileWholeText(settingsPath, kSectionLedger, "STATION");
    return settings;
}

ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath) {
    return [settingsPath]() -> ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> {
        const LedgerSettings settings = ReadLedgerSettings(settingsPath);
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
