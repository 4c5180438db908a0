#include <korvo/station/Station.h>

#include <korvo/station/LedgerFactory.h>

namespace korvo::station {

// Account.ini's begin need not reach the disk before the outcome: the ledger
// has the MAC on disk before it is sent, and after a power cut a begin left
// behind only makes the next press pass over used MACs.
Station::Station(std::string settingsPath, Operator& op, Listener& listener, StationOptions options)
    : m_settingsPath(std::move(settingsPath)),
      m_operator(op),
      m_settings(ProfileSync::kContentsOnly, m_settingsPath),
      m_ledger(LedgerOpenerFor(m_settingsPath), m_settings),
      m_blocks(options.macBlock > 1 ? std::make_unique<BlockMacSource>(m_ledger, m_settingsPath, options.macBlock)
                                    : nullptr),
      m_engine(provision::EngineStores{m_blocks ? static_cast<MacSource&>(*m_blocks) : m_ledger, &m_ledger, &m_ledger},
               listener) {}

Station::~Station() { Close(); }

void Station::Close() {
    m_engine.Close();
    if (m_blocks) m_blocks->Release();
}

ledger::LedgerStatus Station::OpenLedger() { return m_ledger.Open(); }

ledger::LedgerStatus Station::LockSharedRange(bool locked) { return station::LockSharedRange(m_settingsPath, locked); }

InDoubtSummary Station::InDoubt() {
    InDoubtSummary summary;
    const std::vector<ledger::Attempt> rows = m_ledger.InDoubt();
    summary.count = static_cast<int>(rows.size());
    if (!rows.empty()) {
        summary.oldest = rows.front().time;
        summary.newest = rows.back().time;
    }
    return summary;
}

JobId Station::Run(provision::Job job) {
    job.prompts = &m_operator;
    // A station of a shared range takes its MACs there, whatever the form's
    // range says; the engine's check before the job is of that range too.
    if (const auto shared = m_ledger.SharedRange()) {
        job.range.begin = shared->from;
        job.range.end = shared->end;
    }
    return m_engine.Start(std::move(job));
}

}  // namespace korvo::station
