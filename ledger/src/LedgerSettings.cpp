/*
 * Reads the ledger's connection, range, station and lease size from one section of the settings
 * file; "auto" sets the lease size to 0, and a size outside 1 to 100000 leaves the default.
 */
#include <korvo/ledger/LedgerSettings.h>

#include <korvo/core/Profile.h>

namespace korvo::ledger {

LedgerSettings ReadLedgerSettings(const std::string& settingsPath) {
    LedgerSettings settings;
    settings.connection = ReadProfileWholeText(settingsPath, kSectionLedger, "CONNECTION");
    settings.range = ReadProfileWholeText(settingsPath, kSectionLedger, "RANGE");
    settings.station = ReadProfileWholeText(settingsPath, kSectionLedger, "STATION");
    const std::string lease = ReadProfileWholeText(settingsPath, kSectionLedger, "LEASE");
    if (lease == "auto") {
        settings.leaseSize = 0;
    } else if (!lease.empty()) {
        // A size that is no number, or below one, keeps the default.
        const uint32_t size = ParseProfileInt(lease);
        if (size >= 1 && size <= 100000) settings.leaseSize = static_cast<int>(size);
    }
    return settings;
}

}  // namespace korvo::ledger
