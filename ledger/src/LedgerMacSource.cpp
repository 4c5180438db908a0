#include <korvo/ledger/LedgerMacSource.h>

#include <algorithm>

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

// The status of a write that appends a row; its id into `id` when asked.
LedgerStatus Appended(const LedgerResult<int64_t>& recorded, int64_t* id = nullptr) {
    if (!recorded) return recorded.Error();
    if (id) *id = recorded.Value();
    return Done{};
}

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

void LedgerMacSource::NoteSharedRange(const std::optional<TakeRange>& range) {
    std::lock_guard<std::mutex> lock(m_rangeMutex);
    m_sharedRange = range;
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

LedgerStatus LedgerMacSource::GroupedWrite(const Write& write, bool open) {
    PendingWrite mine;
    mine.write = &write;
    mine.open = open;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.push_back(&mine);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another job's group may have stored it while this one waited.
    if (!mine.status) WriteGroupLocked();
    return *mine.status;
}

void LedgerMacSource::WriteGroupLocked() {
    // Bounds the wait of the write that opened the group.
    constexpr size_t kMostGrouped = 64;
    std::vector<PendingWrite*> group;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        group.swap(m_pending);
    }
    LedgerError error{LedgerErrorKind::kIo, "the ledger was closed before the row was stored"};
    LedgerStore* store = m_store.get();
    if (!store && std::any_of(group.begin(), group.end(), [](const PendingWrite* p) { return p->open; })) {
        store = StoreLocked(&error);
    }
    if (!store) {
        for (PendingWrite* pending : group) pending->status = error;
        return;
    }
    // Writes handed in while the group runs join it: they would wait for
    // this lock anyway, and each one more shares the commit.
    const LedgerStatus stored = store->Grouped([&](LedgerStore& grouped) {
        for (size_t i = 0; i < group.size(); ++i) {
            group[i]->status = (*group[i]->write)(grouped);
            if (i + 1 == group.size() && group.size() < kMostGrouped) {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                group.insert(group.end(), m_pending.begin(), m_pending.end());
                m_pending.clear();
            }
        }
    });
    // Nothing of the group was stored, whatever each write said.
    if (!stored) {
        for (PendingWrite* pending : group) pending->status = stored.Error();
    }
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
    OutcomeUpdate update;
    update.outcome = Outcome::kWritten;
    update.message = "Setting Success";
    update.verified = request.verified;
    const LedgerStatus stored = StoreOutcome(take.ticket, update);
    KeepResult result = m_settings.Keep(take, request);
    if (!stored) {
        // The row stays taken, so the MAC is in doubt and never handed out again.
        const std::string& ledgerError = stored.Error().message;
        result.stored = false;
        result.error = result.error.empty() ? ledgerError : result.error + "; " + ledgerError;
    }
    return result;
}

LedgerStatus LedgerMacSource::StoreOutcome(uint64_t ticket, const OutcomeUpdate& update) {
    return GroupedWrite([&](LedgerStore& store) { return store.SetOutcome(static_cast<int64_t>(ticket), update); },
                        false);
}

void LedgerMacSource::SetOutcome(uint64_t ticket, Outcome outcome, const std::string& message, bool verified) {
    OutcomeUpdate update;
    update.outcome = outcome;
    update.message = message;
    update.verified = verified;
    // A refusal, or a closed ledger, leaves the row as it was: taken rows
    // become in doubt at the next start, never a duplicate.
    (void)StoreOutcome(ticket, update);
}

void LedgerMacSource::GiveBack(const MacTake& take, const std::string& message, bool verified) {
    SetOutcome(take.ticket, Outcome::kFailed, message, verified);
}

KeepResult LedgerMacSource::Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) {
    SetOutcome(take.ticket, Outcome::kInDoubt, message, request.verified);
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
    // The old MAC stays used: it was on a device, and may still be on a label.
    const std::string note = "replaced on its device by " + MacToUpperHex(replacement) + " on the operator's word";
    (void)GroupedWrite(
        [&](LedgerStore& store) -> LedgerStatus {
            // Another station's row is that station's to change: in a shared
            // ledger its id is the server's, and would name a row of this
            // station's own ledger instead.
            if (old.station != store.Station()) return Done{};
            return store.AppendNote(static_cast<int64_t>(old.ticket), note);
        },
        false);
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
    int64_t id = 0;
    const LedgerStatus stored = GroupedWrite(
        [&](LedgerStore& store) {
            return Appended(store.RecordSn(DeviceRefOf(device), sn, std::nullopt, Outcome::kTaken, note), &id);
        },
        true);
    // An id whose group was not stored names no row: 0, nothing claimed.
    return stored ? static_cast<uint64_t>(id) : 0;
}

void LedgerMacSource::Decline(const std::string& sn, const DeviceIdentity& device, const std::string& note) {
    (void)GroupedWrite(
        [&](LedgerStore& store) {
            return Appended(store.RecordSn(DeviceRefOf(device), sn, std::nullopt, Outcome::kSkipped, note));
        },
        true);
}

void LedgerMacSource::Settle(uint64_t ticket, const SnSettlement& settlement) {
    if (ticket == 0) return;
    OutcomeUpdate update;
    update.outcome = settlement.accepted.value_or(false) ? Outcome::kWritten : Outcome::kFailed;
    update.message = !settlement.accepted ? "not sent" : *settlement.accepted ? "Setting Success" : "Setting failure";
    if (!settlement.notHeld.empty()) update.message += ": " + settlement.notHeld;
    update.pressMac = settlement.pressMac;
    update.verified = settlement.verified;
    // The claim's note (what the operator confirmed) stays in front.
    if (!settlement.note.empty()) update.message = settlement.note + "; " + update.message;
    (void)StoreOutcome(ticket, update);
}

void LedgerMacSource::RecordFailedPress(const DeviceIdentity& device, const FailedPress& press) {
    (void)GroupedWrite(
        [&](LedgerStore& store) {
            return Appended(store.RecordFailedPress(DeviceRefOf(device), press.forMac ? Item::kMac : Item::kSn,
                                                    press.sn, press.cause));
        },
        true);
}

}  // namespace korvo::ledger
