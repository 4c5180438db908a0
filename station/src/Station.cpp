#include <korvo/station/Station.h>

#include <filesystem>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/Ipv4.h>
#include <korvo/ledger/LedgerSettings.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/WebPath.h>
#include <korvo/station/LedgerFactory.h>

#include "LabelDesk.h"
#include "PressRecorder.h"

namespace korvo::station {

namespace {

// More than this many used MACs in a row at the begin are not a begin left
// behind by a power cut (one press, or one batch's block, at most): the
// repair stops there and the takes pass over the rest as they always do.
constexpr int kMostRepaired = 4096;

bool StillUsed(const Attempt& row) {
    if (row.resolution == Resolution::kFree) return false;
    return row.outcome == RowOutcome::kWritten || row.outcome == RowOutcome::kInDoubt ||
           row.outcome == RowOutcome::kTaken;
}

DeviceIdentity IdentityOf(const DeviceRequest& request) {
    DeviceIdentity device;
    device.deviceType = request.type;
    device.address = request.address;
    device.port = request.port;
    return device;
}

}  // namespace

// Account.ini's begin need not reach the disk before the outcome: the ledger
// has the MAC on disk before it is sent, and after a power cut a begin left
// behind only makes the next press pass over used MACs (and the next start
// moves it on: RepairBegin).
Station::Station(std::string settingsPath, Operator& op, Listener& listener, StationOptions options)
    : m_settingsPath(std::move(settingsPath)),
      m_operator(op),
      m_sharedRangeKnown(std::move(options.sharedRangeKnown)),
      m_settings(ProfileSync::kContentsOnly, m_settingsPath),
      m_ledger(LedgerOpenerFor(m_settingsPath,
                               [this](const std::optional<ledger::TakeRange>& range) {
                                   m_ledger.NoteSharedRange(range);
                                   if (m_sharedRangeKnown) m_sharedRangeKnown();
                               }),
               m_settings),
      m_blocks(options.macBlock > 1 ? std::make_unique<BlockMacSource>(m_ledger, m_settingsPath, options.macBlock)
                                    : nullptr),
      m_labels(std::make_unique<LabelDesk>(
          m_settingsPath, listener, options.labels, [this] { return StationName(); },
          [this] { return ledger::ReadLedgerSettings(m_settingsPath).range; })),
      m_recorder(std::make_unique<PressRecorder>(op, *m_labels, m_ledger)),
      m_engine(provision::EngineStores{m_blocks ? static_cast<MacSource&>(*m_blocks) : m_ledger, &m_ledger, &m_ledger},
               *m_recorder) {}

Station::~Station() { Close(); }

void Station::Close() {
    m_engine.Close();
    if (m_blocks) m_blocks->Release();
}

ledger::LedgerStatus Station::OpenLedger() {
    const ledger::LedgerSettings settings = ledger::ReadLedgerSettings(m_settingsPath);
    m_drawsFromShared = !settings.connection.empty() && !settings.range.empty();
    ledger::LedgerStatus opened = m_ledger.Open();
    if (opened) RepairBegin();
    return opened;
}

// A power cut after a MAC was taken (on disk) and before Account.ini's begin
// reached the disk leaves the begin on a used MAC: move it past the used
// MACs that follow it in the ledger, so the form shows the next free one.
void Station::RepairBegin() {
    if (m_drawsFromShared) return;  // Account.ini's range is not drawn from
    const AccountSettings account = LoadAccountSettings(m_settingsPath);
    MacAddress begin = account.macBegin;
    int moved = 0;
    while (moved < kMostRepaired && !IsRangeExhausted(begin, account.macEnd)) {
        bool used = false;
        const ledger::LedgerStatus read = m_ledger.UseStore([&](ledger::LedgerStore& store) {
            AttemptFilter filter;
            filter.mac = begin;
            auto rows = store.List(filter);
            if (!rows) return;
            for (const Attempt& row : rows.Value()) {
                if (row.item == Item::kMac && row.mac == begin && StillUsed(row)) used = true;
            }
        });
        if (!read || !used) break;
        AdvanceMac(begin);
        ++moved;
    }
    if (moved > 0) (void)korvo::StoreBeginMac(m_settingsPath, begin, nullptr, ProfileSync::kContentsOnly);
}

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

MacRange Station::RangeFor(const MacRange& account) const {
    MacRange range = account;
    if (const auto shared = m_ledger.SharedRange()) {
        range.begin = shared->from;
        range.end = shared->end;
    } else if (m_drawsFromShared) {
        // Not heard from the server yet: the shared ledger takes only from
        // its lease whatever range a job names, and its take waits for the
        // server's first answer; Account.ini's range must not refuse it.
        range.begin = MacAddress{};
        range.end = MacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    }
    return range;
}

bool Station::RangeUsedUp(const MacRange& account) const {
    const MacRange range = RangeFor(account);
    return IsRangeExhausted(range.begin, range.end);
}

ProvisionStart Station::Provision(const DeviceRequest& request) {
    ProvisionStart start;
    // The range check comes before every other: the engine ends a job on a
    // used-up range at once, for every type and whatever the input holds.
    if (!RangeUsedUp(request.range)) {
        start.refused = CheckInput(request);
        if (start.refused) {
            FailedPress press;
            press.forMac = request.setMac;
            if (request.setSn) press.sn = request.sn;
            press.cause = start.refused->words.en;
            m_ledger.RecordFailedPress(IdentityOf(request), press);
            return start;
        }
    }
    start.job = Run(MakeJob(request, RangeFor(request.range)));
    return start;
}

JobId Station::Run(provision::Job job) {
    job.prompts = m_recorder.get();
    // A station of a shared range takes its MACs there, whatever the form's
    // range says; the engine's check before the job is of that range too.
    job.range = RangeFor(job.range);
    const std::u16string sn = job.sn;
    const std::string type = job.deviceType ? std::string(DeviceTypeText(*job.deviceType)) : std::string();
    const JobId id = m_engine.Start(std::move(job));
    m_labels->Expect(id, sn, type);
    return id;
}

bool Station::HasLedger() const {
    const ledger::LedgerSettings settings = ledger::ReadLedgerSettings(m_settingsPath);
    std::error_code error;
    return !settings.connection.empty() ||
           std::filesystem::exists(ledger::LedgerPathBeside(m_settingsPath), error);
}

std::string Station::StationName() {
    std::string name;
    (void)m_ledger.UseStore([&](ledger::LedgerStore& store) { name = store.Station(); });
    return name;
}

LedgerResult<std::vector<Attempt>> Station::InDoubtRows() {
    std::optional<LedgerResult<std::vector<Attempt>>> rows;
    const ledger::LedgerStatus used = m_ledger.UseStore([&](ledger::LedgerStore& store) {
        AttemptFilter filter;
        filter.outcome = RowOutcome::kInDoubt;
        rows = store.List(filter);
    });
    if (!used) return used.Error();
    return std::move(*rows);
}

LedgerResult<Attempt> Station::Resolve(const MacAddress& mac, Resolution resolution) {
    std::optional<LedgerResult<Attempt>> done;
    const ledger::LedgerStatus used =
        m_ledger.UseStore([&](ledger::LedgerStore& store) { done = store.Resolve(mac, resolution); });
    if (!used) return used.Error();
    return std::move(*done);
}

AccountSettings Station::LoadSettings() const { return LoadAccountSettings(m_settingsPath); }

bool Station::StoreBeginMac(const MacAddress& begin, std::string* error) {
    return korvo::StoreBeginMac(m_settingsPath, begin, error);
}

bool Station::StoreAtClose(uint32_t deviceIp, std::string_view port, std::string_view user, std::string_view password,
                           const MacAddress& macEnd) {
    return StoreSettingsAtClose(m_settingsPath, deviceIp, port, user, password, macEnd);
}

bool Station::StoreLockState(int lock) { return korvo::StoreLockState(m_settingsPath, lock); }

bool Station::StoreDeviceType(int deviceType) { return korvo::StoreDeviceType(m_settingsPath, deviceType); }

}  // namespace korvo::station
