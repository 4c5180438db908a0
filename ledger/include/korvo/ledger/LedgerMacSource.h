// The MAC source of the window when a ledger stands beside Account.ini: every
// MAC is taken in the ledger (on disk) before it is sent, used MACs are passed
// over, and what became of each MAC and SN is recorded. Account.ini keeps its
// keys and meaning: the begin advances and the count goes down as before,
// through the settings source given at construction.
//
// It also guards SNs: before an SN is sent, an SN that the ledger has on
// another device needs the operator's confirmation (CheckSn), and the SN's
// outcome is recorded (SettleSn).
//
// The ledger is opened on first use and, after a failure, tried again at the
// next use: a ledger held by another program for a while works again once it
// is let go. While it cannot be used, Take hands out nothing (the one-line
// reason is in the take's error) and CheckSn lets SNs go unguarded, as they
// went before there was a ledger.
//
// Thread-safe: the engine's thread takes and keeps, the window's thread
// settles SNs and reads the skipped MACs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <korvo/core/MacSource.h>
#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// The ledger's view of the device an engine names.
DeviceRef DeviceRefOf(const DeviceIdentity& device);

class LedgerMacSource : public MacSource {
public:
    using Opener = std::function<LedgerResult<std::unique_ptr<LedgerStore>>()>;
    // Asked when an SN is on another device: `earlier` is that device's row.
    // True sends it all the same. Called on the thread that called CheckSn,
    // which waits for the answer.
    using SnConfirmation = std::function<bool(const Attempt& earlier)>;

    // `open` opens the ledger; `settings` keeps Account.ini (normally an
    // IniMacSource) and must outlive this object.
    LedgerMacSource(Opener open, MacSource& settings);

    // Opens the ledger now if it is not open. The error says why not.
    LedgerStatus Open();

    MacTake Take(const MacRange& range, const DeviceIdentity& device) override;
    // Records the MAC as written (not flushed: see LedgerStore::SetOutcome),
    // then advances Account.ini through the settings source. `stored` is false
    // when either could not be stored; the MAC stays used in the ledger in any
    // case (written, or in doubt).
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override;
    void GiveBack(const MacTake& take, const std::string& message) override;

    // The MACs the last Take passed over, and why. Reading clears them, so
    // that the operator is told once.
    std::vector<SkippedMac> TakeSkipped();

    // Before `sn` is sent to `device`: true lets it go. When the ledger has
    // it on another device, `confirm` decides; a declined SN is recorded as
    // skipped, one that goes as taken until SettleSn.
    bool CheckSn(const std::string& sn, const DeviceIdentity& device, const SnConfirmation& confirm);
    // What became of the SN that CheckSn let go: accepted (true), refused
    // (false) or never sent (nullopt). Nothing happens when none is pending.
    void SettleSn(std::optional<bool> accepted);

private:
    LedgerStore* StoreLocked(LedgerError* error);

    Opener m_open;
    MacSource& m_settings;
    std::mutex m_mutex;
    std::unique_ptr<LedgerStore> m_store;
    std::vector<SkippedMac> m_skipped;
    std::optional<MacAddress> m_keptMac;  // of the press under way, for its SN row
    int64_t m_pendingSn = 0;              // the SN row CheckSn let go; 0 = none
    std::string m_snNote;                 // what the operator confirmed for it
};

}  // namespace korvo::ledger
