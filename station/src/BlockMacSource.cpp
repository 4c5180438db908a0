#include <korvo/station/BlockMacSource.h>

#include <korvo/core/AccountSettings.h>

namespace korvo::station {

using namespace ledger;

namespace {

bool SameRange(const MacRange& a, const MacRange& b) { return a.begin == b.begin && a.end == b.end; }

UsedBy UsedByOf(Outcome outcome) {
    if (outcome == Outcome::kInDoubt) return UsedBy::kInDoubt;
    if (outcome == Outcome::kTaken) return UsedBy::kTaken;
    return UsedBy::kWritten;
}

}  // namespace

BlockMacSource::BlockMacSource(LedgerMacSource::Opener open, MacSource& settings, std::string settingsPath,
                               MacSource& records, int blockSize)
    : m_open(std::move(open)),
      m_settings(settings),
      m_settingsPath(std::move(settingsPath)),
      m_records(records),
      m_blockSize(blockSize < 1 ? 1 : blockSize) {}

BlockMacSource::~BlockMacSource() { Release(); }

int BlockMacSource::DurableTakes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_durableTakes;
}

// Takes a new block into the pool; false (with the take's status set) when
// the ledger cannot be used or the range holds no MAC any more.
bool BlockMacSource::FillLocked(const MacRange& range, MacTake& take) {
    if (!m_store) {
        auto opened = m_open();
        if (!opened) {
            take.status = TakeStatus::kUnavailable;
            take.error = opened.Error().message;
            return false;
        }
        m_store = std::move(opened.Value());
    }
    auto result = m_store->TakeMacs(TakeRange{range.begin, range.end}, m_blockSize, DeviceRef{});
    if (!result) {
        take.status = TakeStatus::kUnavailable;
        take.error = result.Error().message;
        if (result.Error().kind != LedgerErrorKind::kLocked) m_store.reset();
        return false;
    }
    ++m_durableTakes;
    for (const SkippedMac& skipped : result.Value().skipped) {
        take.skipped.push_back(SkippedAddress{skipped.mac, UsedByOf(skipped.because), skipped.since, skipped.station});
    }
    if (result.Value().taken.empty()) {
        take.status = TakeStatus::kExhausted;
        return false;
    }
    for (const Reservation& reservation : result.Value().taken) m_pool.push_back(Held{reservation.id, reservation.mac});
    m_poolRange = range;
    return true;
}

MacTake BlockMacSource::Take(const MacRange& range, const DeviceIdentity& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    MacTake take;
    take.range = range;
    if (!m_pool.empty() && !SameRange(range, m_poolRange)) {
        // Another range was entered: what is left of the old one is not for it.
        for (const Held& held : m_pool) SetLocked(held.id, Outcome::kFailed, "taken ahead for a batch and not used", {});
        m_pool.clear();
    }
    if (m_pool.empty() && !FillLocked(range, take)) return take;
    const Held held = m_pool.front();
    m_pool.pop_front();
    const DeviceRef ref = DeviceRefOf(device);
    // Before anything is sent the row names its device: after a crash the MAC
    // is in doubt with the device to ask.
    SetLocked(held.id, Outcome::kInDoubt,
              "sent to " + ref.deviceType + " " + ref.address + ":" + std::to_string(ref.port) +
                  ", its answer not yet stored",
              ref);
    take.status = TakeStatus::kTaken;
    take.mac = held.mac;
    take.ticket = static_cast<uint64_t>(held.id);
    return take;
}

void BlockMacSource::SetLocked(int64_t id, ledger::Outcome outcome, const std::string& message,
                                  const std::optional<ledger::DeviceRef>& device) {
    if (!m_store) return;  // the row stays as it is: in doubt at worst, never a duplicate
    OutcomeUpdate update;
    update.outcome = outcome;
    update.message = message;
    update.device = device;
    (void)m_store->SetOutcome(id, update);
}

KeepResult BlockMacSource::AdvanceSettingsLocked(const MacTake& take, const KeepRequest& request) {
    // Jobs end in any order: the begin only moves past the highest MAC kept,
    // and the count is this batch's own, lowered once per MAC.
    MacTake ahead = take;
    if (!m_count) m_count = take.range.count;
    ahead.range.count = *m_count;
    if (m_highestKept && MacToNumber(*m_highestKept) > MacToNumber(take.mac)) ahead.mac = *m_highestKept;
    m_highestKept = ahead.mac;
    KeepResult result = m_settings.Keep(ahead, request);
    if (request.countDown) m_count = result.count;
    return result;
}

KeepResult BlockMacSource::Keep(const MacTake& take, const KeepRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string ledgerError;
    if (!m_store) {
        ledgerError = "the ledger was closed before the MAC was recorded";
    } else {
        OutcomeUpdate update;
        update.outcome = Outcome::kWritten;
        update.message = "Setting Success";
        if (auto done = m_store->SetOutcome(static_cast<int64_t>(take.ticket), update); !done) {
            ledgerError = done.Error().message;
        }
    }
    KeepResult result = AdvanceSettingsLocked(take, request);
    if (!ledgerError.empty()) {
        result.stored = false;  // the row stays in doubt: never handed out again
        result.error = result.error.empty() ? ledgerError : result.error + "; " + ledgerError;
    }
    return result;
}

KeepResult BlockMacSource::Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetLocked(static_cast<int64_t>(take.ticket), Outcome::kInDoubt, message, std::nullopt);
    return AdvanceSettingsLocked(take, request);
}

void BlockMacSource::GiveBack(const MacTake& take, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    SetLocked(static_cast<int64_t>(take.ticket), Outcome::kFailed, message, std::nullopt);
    if (!m_store) return;
    // Taken again at once, for the next job: the range keeps no hole behind
    // a device that refused. Another station may have been quicker; then the
    // MAC is simply theirs.
    MacAddress end = take.mac;
    AdvanceMac(end);
    auto again = m_store->TakeMacs(TakeRange{take.mac, end}, 1, DeviceRef{});
    if (!again || again.Value().taken.empty()) return;
    ++m_durableTakes;
    const Reservation& reservation = again.Value().taken.front();
    if (SameRange(take.range, m_poolRange) || m_pool.empty()) {
        m_poolRange = take.range;
        m_pool.push_front(Held{reservation.id, reservation.mac});
    } else {
        SetLocked(reservation.id, Outcome::kFailed, "taken ahead for a batch and not used", {});
    }
}

void BlockMacSource::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pool.empty()) return;
    std::optional<MacAddress> lowest;
    for (const Held& held : m_pool) {
        SetLocked(held.id, Outcome::kFailed, "taken ahead for a batch and not used", {});
        if (!lowest || MacToNumber(held.mac) < MacToNumber(*lowest)) lowest = held.mac;
    }
    m_pool.clear();
    // A MAC given back lies below the begin that later keeps moved on: the
    // begin goes back to it. The ledger passes over the used ones above it.
    const MacAddress begin = LoadAccountSettings(m_settingsPath).macBegin;
    if (MacToNumber(*lowest) < MacToNumber(begin) && MacToNumber(*lowest) >= MacToNumber(m_poolRange.begin)) {
        (void)StoreBeginMac(m_settingsPath, *lowest, nullptr, ProfileSync::kContentsOnly);
    }
}

}  // namespace korvo::station
