#include <korvo/station/LedgerFactory.h>

#include <korvo/ledger/SqliteLedger.h>

namespace korvo::station {

ledger::LedgerMacSource::Opener LedgerOpenerFor(const std::string& settingsPath) {
    const std::string path = ledger::LedgerPathBeside(settingsPath);
    return [path] { return ledger::OpenSqliteLedger(path); };
}

}  // namespace korvo::station
