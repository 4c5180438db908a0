#include <korvo/ledger/LedgerMacSource.h>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextRules.h>
#include <korvo/ledger/SnCheck.h>

namespace korvo::ledger {

namespace {

UsedBy UsedByOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::kInDoubt:
        return UsedBy::kInDoubt;
    case Outcome::kTaken:
        return UsedBy::kTaken;
    default:
        return UsedBy::kWritten;
    }
}

std::string AddressOf(const DeviceRef& device) { return device.address + ":" + std::to_string(device.port); }

}  // namespace

DeviceRef DeviceRefOf(const DeviceIdentity& device) {
    DeviceRef ref;
    if (device.deviceType) ref.deviceType = std::string(DeviceTypeText(*device.deviceType));
    ref.address = FormatIpv4(device.address);
    ref.port = ParseDecimalInt32(device.port);
    ref.name = device.reportedName;
    ref.model = device.reportedModel;
    ref.reportedMac = ParseMacText(device.reportedMac);
    return ref;
}

LedgerMacSource::LedgerMacSource(Opener open, MacSource& settings) : m_open(std::move(open)), m_settings(settings) {}

LedgerStore* LedgerMacSource::StoreLocked(LedgerError* error) {
    if (!m_store) {
        auto opened = m_open();
        if (!opened) {
            if (error) *error = opened.Error();
            return nullptr;
        }
        m_store = std::move(opened.Value());
        std::lock_guard<std::mutex> rangeLock(m_rangeMutex);
        m_sharedRange = m_store->DrawsFrom();
    }
    return m_store.get();
}

std::optional<TakeRange> LedgerMacSource::SharedRange() const {
    std::lock_guard<std::mutex> lock(m_rangeMutex);
    return m_sharedRange;
}

LedgerStatus LedgerMacSource::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerError error;
    if (!StoreLocked(&error)) return error;
    return Done{};
}

LedgerStatus LedgerMacSource::UseStore(const std::function<void(LedgerStore&)>& use) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerError error;
    LedgerStore* store = StoreLocked(&error);
    if (!store) return error;
    use(*store);
    return Done{};
}

std::vector<Attempt> LedgerMacSource::InDoubt() {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return {};
    AttemptFilter filter;
    filter.outcome = Outcome::kInDoubt;
    auto rows = store->List(filter);
    if (!rows) return {};
    std::vector<Attempt> macs;
    // Newest first from the ledger; the operator reads them oldest first.
    for (auto it = rows.Value().rbegin(); it != rows.Value().rend(); ++it) {
        if (it->item == Item::kMac) macs.push_back(*it);
    }
    return macs;
}

MacTake LedgerMacSource::Take(const MacRange& range, const DeviceIdentity& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    MacTake take;
    take.range = range;
    LedgerError error;
    LedgerStore* store = StoreLocked(&error);
    if (!store) {
        take.status = TakeStatus::kUnavailable;
        take.error = error.message;
        return take;
    }
    auto result = store->TakeMacs(TakeRange{range.begin, range.end}, 1, DeviceRefOf(device));
    if (!result) {
        take.status = TakeStatus::kUnavailable;
        take.error = result.Error().message;
        // A broken connection is not kept: the next press opens it anew.
        if (result.Error().kind != LedgerErrorKind::kLocked) m_store.reset();
        return take;
    }
    {
        // A shared ledger learns its range when it reaches its server.
        std::lock_guard<std::mutex> rangeLock(m_rangeMutex);
        m_sharedRange = store->DrawsFrom();
    }
    for (const SkippedMac& skipped : result.Value().skipped) {
        take.skipped.push_back(SkippedAddress{skipped.mac, UsedByOf(skipped.because), skipped.since, skipped.station});
    }
    if (result.Value().taken.empty()) {
        take.status = TakeStatus::kExhausted;
        return take;
    }
    take.status = TakeStatus::kTaken;
    take.mac = result.Value().taken.front().mac;
    take.ticket = static_cast<uint64_t>(result.Value().taken.front().id);
    return take;
}

KeepResult LedgerMacSource::Keep(const MacTake& take, const KeepRequest& request) {
    std::string ledgerError;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        OutcomeUpdate update;
        update.outcome = Outcome::kWritten;
        update.message = "Setting Success";
        if (!m_store) {
            ledgerError = "the ledger was closed before the MAC was recorded";
        } else if (auto done = m_store->SetOutcome(static_cast<int64_t>(take.ticket), update); !done) {
            ledgerError = done.Error().message;
        }
    }
    KeepResult result = m_settings.Keep(take, request);
    if (!ledgerError.empty()) {
        // The row stays taken, so the MAC is in doubt and never handed out again.
        result.stored = false;
        result.error = result.error.empty() ? ledgerError : result.error + "; " + ledgerError;
    }
    return result;
}

void LedgerMacSource::SetOutcomeLocked(uint64_t ticket, Outcome outcome, const std::string& message) {
    if (!m_store) return;  // the row stays taken: in doubt at the next start, never a duplicate
    OutcomeUpdate update;
    update.outcome = outcome;
    update.message = message;
    // A refusal leaves the row as it was: taken rows become in doubt at the next start.
    (void)m_store->SetOutcome(static_cast<int64_t>(ticket), update);
}

void LedgerMacSource::GiveBack(const MacTake& take, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetOutcomeLocked(take.ticket, Outcome::kFailed, message);
}

KeepResult LedgerMacSource::Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SetOutcomeLocked(take.ticket, Outcome::kInDoubt, message);
    }
    // The begin moves on as after a kept MAC: the ledger never hands an
    // address in doubt out again, and the form must not offer it either.
    return m_settings.Keep(take, request);
}

std::optional<WrittenMac> LedgerMacSource::FindWritten(const MacAddress& mac) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return std::nullopt;
    AttemptFilter filter;
    filter.mac = mac;
    filter.outcome = Outcome::kWritten;
    auto rows = store->List(filter);
    if (!rows) return std::nullopt;
    for (const Attempt& row : rows.Value()) {
        if (row.item != Item::kMac || row.mac != mac) continue;
        return WrittenMac{mac, row.time, row.station, AddressOf(row.device), static_cast<uint64_t>(row.id)};
    }
    return std::nullopt;
}

void LedgerMacSource::NoteReplaced(const WrittenMac& old, const MacAddress& replacement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_store) return;
    // The old MAC stays used: it was on a device, and may still be on a label.
    (void)m_store->AppendNote(static_cast<int64_t>(old.ticket),
                              "replaced on its device by " + MacToUpperHex(replacement) + " on the operator's word");
}

std::optional<EarlierSn> LedgerMacSource::FindOnOtherDevice(const std::string& sn, const DeviceIdentity& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return std::nullopt;
    auto found = FindSnOnOtherDevice(*store, sn, DeviceRefOf(device));
    if (!found || !found.Value()) return std::nullopt;
    const Attempt& row = *found.Value();
    EarlierSn earlier;
    earlier.written = row.outcome == Outcome::kWritten;
    earlier.address = AddressOf(row.device);
    if (row.device.reportedMac) earlier.reportedMac = MacToUpperHex(*row.device.reportedMac);
    earlier.time = row.time;
    earlier.station = row.station;
    return earlier;
}

uint64_t LedgerMacSource::Claim(const std::string& sn, const DeviceIdentity& device, const std::string& note) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return 0;
    auto id = store->RecordSn(DeviceRefOf(device), sn, std::nullopt, Outcome::kTaken, note);
    return id ? static_cast<uint64_t>(id.Value()) : 0;
}

void LedgerMacSource::Decline(const std::string& sn, const DeviceIdentity& device, const std::string& note) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return;
    (void)store->RecordSn(DeviceRefOf(device), sn, std::nullopt, Outcome::kSkipped, note);
}

void LedgerMacSource::Settle(uint64_t ticket, const SnSettlement& settlement) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ticket == 0 || !m_store) return;
    OutcomeUpdate update;
    update.outcome = settlement.accepted.value_or(false) ? Outcome::kWritten : Outcome::kFailed;
    update.message = !settlement.accepted ? "not sent" : *settlement.accepted ? "Setting Success" : "Setting failure";
    update.pressMac = settlement.pressMac;
    // The claim's note (what the operator confirmed) stays in front.
    if (!settlement.note.empty()) update.message = settlement.note + "; " + update.message;
    (void)m_store->SetOutcome(static_cast<int64_t>(ticket), update);
}

void LedgerMacSource::RecordFailedPress(const DeviceIdentity& device, const FailedPress& press) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return;
    (void)store->RecordFailedPress(DeviceRefOf(device), press.forMac ? Item::kMac : Item::kSn, press.sn, press.cause);
}

}  // namespace korvo::ledger
