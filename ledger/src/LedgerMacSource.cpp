#include <korvo/ledger/LedgerMacSource.h>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextRules.h>
#include <korvo/ledger/SnCheck.h>

namespace korvo::ledger {

DeviceRef DeviceRefOf(const DeviceIdentity& device) {
    static const char* const kTypes[] = {"IPC", "DVR", "NVR"};
    DeviceRef ref;
    if (device.deviceType >= 0 && device.deviceType < 3) ref.deviceType = kTypes[device.deviceType];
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
    }
    return m_store.get();
}

LedgerStatus LedgerMacSource::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    LedgerError error;
    if (!StoreLocked(&error)) return error;
    return Done{};
}

MacTake LedgerMacSource::Take(const MacRange& range, const DeviceIdentity& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    MacTake take;
    take.range = range;
    m_skipped.clear();
    m_keptMac.reset();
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
    m_skipped = result.Value().skipped;
    for (const SkippedMac& skipped : m_skipped) take.skipped.push_back(skipped.mac);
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
        m_keptMac = take.mac;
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

void LedgerMacSource::GiveBack(const MacTake& take, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_store) return;  // the row stays taken: a gap, never a duplicate
    OutcomeUpdate update;
    update.outcome = Outcome::kFailed;
    update.message = message;
    m_store->SetOutcome(static_cast<int64_t>(take.ticket), update);
}

std::vector<SkippedMac> LedgerMacSource::TakeSkipped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_skipped, {});
}

bool LedgerMacSource::CheckSn(const std::string& sn, const DeviceIdentity& device, const SnConfirmation& confirm) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pendingSn = 0;
    m_snNote.clear();
    m_keptMac.reset();  // a new press: the MAC of the last one is not this SN's
    LedgerStore* store = StoreLocked(nullptr);
    if (!store) return true;
    const DeviceRef ref = DeviceRefOf(device);
    auto found = FindSnOnOtherDevice(*store, sn, ref);
    std::string note;
    if (found && found.Value()) {
        const Attempt earlier = *found.Value();
        // The operator may take a while: the lock is not held meanwhile.
        lock.unlock();
        const bool send = confirm && confirm(earlier);
        lock.lock();
        if (!m_store) return send;
        note = "SN already " + std::string(OutcomeText(earlier.outcome)) + " to the device at " +
               earlier.device.address + ":" + std::to_string(earlier.device.port) +
               (earlier.device.reportedMac ? " (" + MacToUpperHex(*earlier.device.reportedMac) + ")" : "") + " on " +
               earlier.time + "; the operator " + (send ? "confirmed it" : "declined");
        if (!send) {
            m_store->RecordSn(ref, sn, std::nullopt, Outcome::kSkipped, note);
            return false;
        }
    }
    auto id = m_store->RecordSn(ref, sn, std::nullopt, Outcome::kTaken, note);
    if (id) {
        m_pendingSn = id.Value();
        m_snNote = note;
    }
    return true;
}

void LedgerMacSource::SettleSn(std::optional<bool> accepted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pendingSn == 0 || !m_store) return;
    OutcomeUpdate update;
    update.outcome = accepted.value_or(false) ? Outcome::kWritten : Outcome::kFailed;
    update.message = !accepted ? "not sent" : *accepted ? "Setting Success" : "Setting failure";
    if (!m_snNote.empty()) update.message = m_snNote + "; " + update.message;
    update.pressMac = m_keptMac;
    m_store->SetOutcome(m_pendingSn, update);
    m_pendingSn = 0;
    m_snNote.clear();
}

}  // namespace korvo::ledger
