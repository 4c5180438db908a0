// A provisioning station without a window: its settings file (Account.ini),
// the ledger beside it, the MAC source over both and the engine, wired once
// here for every front end (the window, a command line).
//
// A front end builds one Station from the settings file, answers the
// operator's questions through an Operator, hears of steps, outcomes and
// calibration news through a Listener, and runs jobs: Run hands one over and
// returns its id at once, Cancel stops one, Close stops all. Jobs may run at
// once; the MAC range is shared safely between them, and with other stations
// and programs through the ledger.
//
// The operator and the listener must outlive the station; their calls come
// on the engine's threads (see provision::OperatorPrompts and
// provision::EngineListener). Run, Cancel and Close may be called from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <korvo/core/MacSource.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/provision/EngineListener.h>
#include <korvo/provision/Job.h>
#include <korvo/provision/OperatorPrompts.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/BlockMacSource.h>

namespace korvo::station {

using Operator = provision::OperatorPrompts;
using Listener = provision::EngineListener;
using provision::JobId;

// The MACs the ledger holds in doubt: told once at start, so that they are
// settled before anyone wonders why the range skips them.
struct InDoubtSummary {
    int count = 0;
    std::string oldest;  // the time of the oldest (UTC, ISO 8601); empty when none
    std::string newest;
};

// How a station takes its MACs.
struct StationOptions {
    // 1: one durable ledger write per MAC, as a press of the window needs.
    // More: MACs are taken ahead in blocks of this many (BlockMacSource), for
    // a batch of many devices at once; Close frees what is left of a block.
    int macBlock = 1;
};

class Station {
public:
    // `settingsPath`: Account.ini; the ledger is the file beside it. Opens
    // nothing yet (see OpenLedger).
    Station(std::string settingsPath, Operator& op, Listener& listener, StationOptions options = {});
    // Closes.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::string& SettingsPath() const { return m_settingsPath; }

    // Opens the ledger now; the error says why it cannot be used (MACs are
    // then not written, SN-only jobs still run). It is tried again at every
    // take.
    [[nodiscard]] ledger::LedgerStatus OpenLedger();
    // The MACs in doubt (none when the ledger cannot be read).
    InDoubtSummary InDoubt();

    // Starts `job` (its prompts are the station's operator); 0 when the
    // station is closing.
    [[nodiscard]] JobId Run(provision::Job job);
    bool Cancel(JobId job) { return m_engine.Cancel(job); }
    // No job starts from now on and every running one is cancelled; returns
    // at once.
    void BeginClose() { m_engine.BeginClose(); }
    // Cancels every job and waits for them, stops a calibration, ends every
    // login and preview (see ProvisionEngine::Close). Idempotent.
    // Then frees the MACs taken ahead and not handed to a device.
    void Close();

    // The shared range this station draws from, as seen when its ledger was
    // last opened; none for a ledger beside Account.ini. Never waits.
    std::optional<ledger::TakeRange> SharedRange() const { return m_ledger.SharedRange(); }
    // Locks or unlocks that shared range for every station (see
    // LockSharedRange in LedgerFactory.h). Blocks for at most the server's
    // time-outs.
    [[nodiscard]] ledger::LedgerStatus LockSharedRange(bool locked);

    // The engine, for what a front end shows of it (handles, calibration).
    provision::ProvisionEngine& Engine() { return m_engine; }
    const provision::ProvisionEngine& Engine() const { return m_engine; }

private:
    std::string m_settingsPath;
    Operator& m_operator;
    // Destroyed in reverse: the engine, which uses the sources until it is
    // closed, goes first.
    IniMacSource m_settings;
    ledger::LedgerMacSource m_ledger;
    std::unique_ptr<BlockMacSource> m_blocks;  // with StationOptions::macBlock above 1
    provision::ProvisionEngine m_engine;
};

}  // namespace korvo::station
