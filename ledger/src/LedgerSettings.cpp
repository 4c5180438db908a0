#include <korvo/ledger/LedgerSettings.h>

#include <korvo/core/Profile.h>

namespace korvo::ledger {

LedgerSettings ReadLedgerSettings(const std::string& settingsPath) {
    LedgerSettings settings;
    settings.connection = ReadProfileWholeText(settingsPath, kSectionLedger, "CONNECTION");
    settings.range = ReadProfileWholeText(settingsPath, kSectionLedger, "RANGE");
    settings.station = ReadProfileWholeText(settingsPath, kSectionLedger, "STATION");
    return settings;
}

}  // namespace korvo::ledger
