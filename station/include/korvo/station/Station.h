// A provisioning station without a window: its settings file (Account.ini),
// the ledger beside it, the MAC source over both and the engine, wired once
// here for every front end (the window, a command line).
//
// The station is the front ends' only way to the back end: it owns the input
// rules, the range check (the shared range when [LEDGER] names one), the
// building of jobs, the choice of the ledger and every write of Account.ini.
//
// A front end builds one Station from the settings file, answers the
// operator's questions through an Operator, hears of steps, outcomes and
// calibration news through a Listener, and provisions devices: Provision
// checks a request and hands its job over, returning the job's id at once,
// Cancel stops one, Close stops all. Jobs may run at
// once; the MAC range is shared safely between them, and with other stations
// and programs through the ledger.
//
// The operator and the listener must outlive the station; their calls come
// on the engine's threads (see provision::OperatorPrompts and
// provision::EngineListener). Run, Cancel and Close may be called from any
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/MacSource.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/BlockMacSource.h>
#include <korvo/station/DeviceRead.h>
#include <korvo/station/DeviceRequest.h>
#include <korvo/station/Labels.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

class PressRecorder;
class LabelDesk;

// How the devices of MACs in doubt are read.
struct ReadCredentials {
    std::string user;      // UTF-8
    std::string password;  // UTF-8
    DeviceWaits waits = WaitsOf();
};

// One MAC in doubt and what reading its device made of it.
struct InDoubtFinding {
    Attempt row;                           // the ledger's row
    bool own = true;                       // made by this station (others' are not read)
    bool read = false;                     // its device was read (see `reading`)
    DeviceReading reading;
    std::optional<Resolution> decision;    // kWritten: the device holds it; kFree: it holds another
    std::string notRecorded;               // the decision could not be stored: why
};

// What Provision did with a request.
struct ProvisionStart {
    JobId job = 0;                     // 0: no job runs (refused, or the station is closing)
    std::optional<InputFault> refused; // the input broke a rule: nothing was sent
};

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
    // Hears what became of each unit's label (see Labels.h); null: nobody.
    // Must outlive the station.
    LabelListener* labels = nullptr;
    // Called on a thread of the ledger's when a shared range's ledger has
    // heard from its server (it opens without waiting for it) or the range
    // changed: SharedRange() says it from then on. Must return at once and
    // must not call the station. Empty: nobody is told.
    std::function<void()> sharedRangeKnown;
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

    // Provisions the device of `request`: the range check comes first (a
    // used-up range ends the job at once, kRangeExhausted, whatever else the
    // request holds), then the input rules (CheckInput): a request that
    // breaks one is refused, leaves a row in the ledger, and no job runs.
    // Otherwise its job starts and its outcome comes to the listener.
    [[nodiscard]] ProvisionStart Provision(const DeviceRequest& request);
    // Starts `job` as it is (its prompts are the station's operator); 0 when
    // the station is closing. For callers that build jobs themselves
    // (benchmarks); front ends use Provision.
    [[nodiscard]] JobId Run(provision::Job job);
    bool Cancel(JobId job) { return m_engine.Cancel(job); }
    // No job starts from now on and every running one is cancelled; returns
    // at once.
    void BeginClose() { m_engine.BeginClose(); }
    // Cancels every job and waits for them, stops a calibration, ends every
    // login and preview (see ProvisionEngine::Close). Idempotent.
    // Then frees the MACs taken ahead and not handed to a device.
    void Close();

    // The shared range this station draws from, as its server last told it;
    // none for a ledger beside Account.ini, and none until the server first
    // answered after the ledger opened (StationOptions::sharedRangeKnown
    // tells when). Never waits.
    std::optional<ledger::TakeRange> SharedRange() const { return m_ledger.SharedRange(); }
    // Locks or unlocks that shared range for every station (see
    // LockSharedRange in LedgerFactory.h). Blocks for at most the server's
    // time-outs.
    [[nodiscard]] ledger::LedgerStatus LockSharedRange(bool locked);

    // The range this station draws from for a front end whose Account.ini
    // shows `account`: the shared range when [LEDGER] names one (as its
    // server last told it; while it has not yet, every MAC, so that the take
    // decides by the lease once the server answered), else `account` itself.
    MacRange RangeFor(const MacRange& account) const;
    // Whether that range is used up: every press is refused.
    bool RangeUsedUp(const MacRange& account) const;

    // Whether this station has a ledger to settle: [LEDGER] names a
    // database, or the file beside Account.ini exists.
    bool HasLedger() const;
    // The name its rows carry.
    std::string StationName();
    // Every MAC row in doubt, newest first (all stations' in a shared
    // ledger: compare Attempt::station with StationName).
    [[nodiscard]] LedgerResult<std::vector<Attempt>> InDoubtRows();
    // Records an operator's (or a reading's) decision on an in-doubt MAC.
    [[nodiscard]] LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution);

    // Settling by reading: reads the device of each MAC in doubt of this
    // station for which `credentialsFor` gives credentials (none: the row is
    // listed, not read) and decides it by what the device holds: the MAC
    // itself settles it as written, another MAC frees it, no answer leaves
    // it in doubt. With `record`, each decision is stored (Resolve). Rows
    // are newest first; blocks for the devices' waits. The devices are read
    // by the station's own engine (ReadDevices): nothing is written to them
    // and no MAC is taken. Not after Close.
    using CredentialsFor = std::function<std::optional<ReadCredentials>(const Attempt& row)>;
    [[nodiscard]] LedgerResult<std::vector<InDoubtFinding>> SettleByReading(const CredentialsFor& credentialsFor,
                                                                            bool record);

    // Account.ini, for front ends: every read and write of it goes through
    // these (the MAC sources advance the begin themselves).
    // What it holds now; never fails (see LoadAccountSettings).
    AccountSettings LoadSettings() const;
    // The begin MAC the window shows. False, with the reason, when it is not
    // stored.
    bool StoreBeginMac(const MacAddress& begin, std::string* error);
    // What the window stores when it closes (see StoreSettingsAtClose).
    bool StoreAtClose(uint32_t deviceIp, std::string_view port, std::string_view user, std::string_view password,
                      const MacAddress& macEnd);
    bool StoreLockState(int lock);
    bool StoreDeviceType(int deviceType);

    // What a front end shows of the engine: the SDK login (0: none) and
    // whether it is active, the preview (0: none), whether a calibration
    // worker runs, and whether the close had to give one up that was stuck
    // in a device call. Any thread.
    uint32_t LoginHandle() const { return m_engine.LoginHandle(); }
    bool LoginActive() const { return m_engine.LoginActive(); }
    uint32_t PreviewHandle() const { return m_engine.PreviewHandle(); }
    bool IsCalibrationRunning() const { return m_engine.IsCalibrationRunning(); }
    bool WorkerGivenUp() const { return m_engine.WorkerGivenUp(); }

    // Labels ([LABEL] in Account.ini; see Labels.h). Whether a printer is
    // set; why its labels cannot be printed (empty when they can).
    bool LabelPrinterSet() const;
    std::string LabelProblem() const;
    // The label of the unit whose MAC or SN is `key`, from the ledger: its
    // MAC row the device took and the SN written with it. None, with
    // `error` set, when the ledger has no such unit.
    std::optional<LabelFields> LabelOf(const std::string& key, std::string* error);
    // The settings the labels are made with, and the template's ZPL for
    // `fields` (the error says why there is none).
    LabelSettings LabelSettingsNow() const;
    label::FilledLabel LabelZpl(const LabelFields& fields) const;
    // Queues a copy of `key`'s label, marked COPY; false with `error` set
    // when there is no such unit or no printer.
    bool ReprintLabel(const std::string& key, std::string* error);
    // The label queued for `job`'s unit (of the last few jobs); none when
    // it earned none or no printer is set.
    std::optional<LabelFields> LabelMadeFor(JobId job);
    // Every label queued for `key` (MAC or SN), newest first.
    std::vector<QueuedLabel> LabelsOf(const std::string& key);
    // Asks the printer again at once (paper loaded).
    void RetryLabels();
    // Blocks until no label waits (true) or `wait` passed (false).
    bool WaitForLabels(std::chrono::milliseconds wait);

private:
    void RepairBegin();

    std::string m_settingsPath;
    Operator& m_operator;
    const std::function<void()> m_sharedRangeKnown;
    // [LEDGER] named a shared range when the ledger was last opened.
    std::atomic<bool> m_drawsFromShared{false};
    // Destroyed in reverse: the engine, which uses the sources until it is
    // closed, goes first.
    IniMacSource m_settings;
    ledger::LedgerMacSource m_ledger;
    std::unique_ptr<BlockMacSource> m_blocks;  // with StationOptions::macBlock above 1
    std::unique_ptr<LabelDesk> m_labels;        // between the recorder and the front end
    std::unique_ptr<PressRecorder> m_recorder;  // between the engine and the front end
    provision::ProvisionEngine m_engine;
};

}  // namespace korvo::station
