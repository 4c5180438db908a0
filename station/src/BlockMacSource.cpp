#include <korvo/station/BlockMacSource.h>

#include <korvo/core/AccountSettings.h>

namespace korvo::station {

using namespace ledger;

namespace {

constexpr char kNotUsed[] = "taken ahead for a batch and not used";

bool SameRange(const MacRange& a, const MacRange& b) { return a.begin == b.begin && a.end == b.end; }

UsedBy UsedByOf(Outcome outcome) {
    if (outcome == Outcome::kInDoubt) return UsedBy::kInDoubt;
    if (outcome == Outcome::kTaken) return UsedBy::kTaken;
    return UsedBy::kWritten;
}

}  // namespace

BlockMacSource::BlockMacSource(LedgerMacSource& ledger, std::string settingsPath, int blockSize)
    : m_ledger(ledger), m_settingsPath(std::move(settingsPath)), m_blockSize(blockSize < 1 ? 1 : blockSize) {}

BlockMacSource::~BlockMacSource() { Release(); }

int BlockMacSource::DurableTakes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_durableTakes;
}

// Takes a new block into the pool; false (with the take's status set) when
// the ledger cannot be used or the range holds no MAC any more.
bool BlockMacSource::FillLocked(const MacRange& range, MacTake& take) {
    // Jobs of one batch all carry the range as it was when the batch began:
    // a new block starts past the last one, not at that begin, which would
    // pass over (and record as skipped) every MAC the batch used so far.
    MacAddress from = range.begin;
    if (m_takeFrom && SameRange(range, m_poolRange) && MacToNumber(*m_takeFrom) > MacToNumber(from)) from = *m_takeFrom;
    std::optional<LedgerResult<TakeResult>> result;
    std::function<LedgerStatus()> flush;
    const LedgerStatus used = m_ledger.UseStore([&](LedgerStore& store) {
        result.emplace(store.TakeMacsAhead(TakeRange{from, range.end}, m_blockSize, DeviceRef{}));
        flush = store.Flusher();
    });
    if (!used || !*result) {
        take.status = TakeStatus::kUnavailable;
        take.error = !used ? used.Error().message : result->Error().message;
        return false;
    }
    // The block reaches the disk before any of its MACs is handed out, but
    // outside the ledger's lock: the other jobs store their outcomes
    // meanwhile instead of waiting for the flush.
    if (const LedgerStatus flushed = flush(); !flushed) {
        for (const Reservation& reservation : result->Value().taken) {
            (void)SetOutcome(reservation.id, Outcome::kFailed, kNotUsed, std::nullopt);
        }
        take.status = TakeStatus::kUnavailable;
        take.error = flushed.Error().message;
        return false;
    }
    ++m_durableTakes;
    for (const SkippedMac& skipped : result->Value().skipped) {
        take.skipped.push_back(SkippedAddress{skipped.mac, UsedByOf(skipped.because), skipped.since, skipped.station});
    }
    if (result->Value().taken.empty()) {
        take.status = TakeStatus::kExhausted;
        return false;
    }
    for (const Reservation& reservation : result->Value().taken) m_pool.push_back(Held{reservation.id, reservation.mac});
    m_takeFrom = result->Value().taken.back().mac;
    AdvanceMac(*m_takeFrom);
    m_poolRange = range;
    return true;
}

MacTake BlockMacSource::Take(const MacRange& range, const DeviceIdentity& device) {
    MacTake take;
    take.range = range;
    Held held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pool.empty() && !SameRange(range, m_poolRange)) {
            // Another range was entered: what is left of the old one is not for it.
            for (const Held& old : m_pool) (void)SetOutcome(old.id, Outcome::kFailed, kNotUsed, std::nullopt);
            m_pool.clear();
        }
        if (m_pool.empty() && !FillLocked(range, take)) return take;
        held = m_pool.front();
        m_pool.pop_front();
    }
    // The row is this job's alone from here: the pool's lock is not needed.
    const DeviceRef ref = DeviceRefOf(device);
    // Before anything is sent the row names its device: after a crash the MAC
    // is in doubt with the device to ask. A MAC whose device could not be
    // noted is not handed out: a crash would leave it in doubt without a
    // device, which an operator frees as never sent.
    const std::string unnoted = SetOutcome(held.id, Outcome::kInDoubt,
                                           "sent to " + ref.deviceType + " " + ref.address + ":" +
                                               std::to_string(ref.port) + ", its answer not yet stored",
                                           ref);
    if (!unnoted.empty()) {
        (void)SetOutcome(held.id, Outcome::kFailed, kNotUsed, std::nullopt);
        take.status = TakeStatus::kUnavailable;
        take.error = unnoted;
        return take;
    }
    take.status = TakeStatus::kTaken;
    take.mac = held.mac;
    take.ticket = static_cast<uint64_t>(held.id);
    return take;
}

std::string BlockMacSource::SetOutcome(int64_t id, Outcome outcome, const std::string& message,
                                       const std::optional<DeviceRef>& device, bool verified) {
    OutcomeUpdate update;
    update.outcome = outcome;
    update.message = message;
    update.device = device;
    update.verified = verified;
    // A refusal leaves the row as it was: in doubt at worst, never a duplicate.
    const LedgerStatus stored =
        m_ledger.GroupedWrite([&](LedgerStore& store) { return store.SetOutcome(id, update); }, true);
    return stored ? std::string() : stored.Error().message;
}

KeepResult BlockMacSource::AdvanceSettingsLocked(const MacTake& take, const KeepRequest& request) {
    // Jobs end in any order: the begin only moves past the highest MAC kept,
    // and the count is this batch's own, lowered once per MAC.
    if (!m_count) m_count = take.range.count;
    if (request.countDown) {
        m_count = DecrementMacCount(*m_count);
        m_countChanged = true;
    }
    MacAddress next = take.mac;
    AdvanceMac(next);
    if (!m_nextBegin || MacToNumber(next) > MacToNumber(*m_nextBegin)) m_nextBegin = next;
    m_settingsDirty = true;
    KeepResult result;
    result.stored = true;
    result.nextBegin = *m_nextBegin;
    result.count = *m_count;
    // Account.ini is written now and then, not at every MAC: its file
    // replacement would queue the rack behind it. A begin left behind by a
    // crash only makes the next press pass over MACs the ledger holds used.
    if (std::chrono::steady_clock::now() - m_lastSettingsWrite >= kSettingsEvery) {
        result.stored = StoreSettingsLocked(&result.error);
    }
    return result;
}

bool BlockMacSource::StoreSettingsLocked(std::string* error) {
    m_lastSettingsWrite = std::chrono::steady_clock::now();
    m_settingsDirty = false;
    return m_countChanged ? StoreBeginMacAndCount(m_settingsPath, *m_nextBegin, *m_count, error, ProfileSync::kContentsOnly)
                          : StoreBeginMac(m_settingsPath, *m_nextBegin, error, ProfileSync::kContentsOnly);
}

KeepResult BlockMacSource::Keep(const MacTake& take, const KeepRequest& request) {
    const std::string ledgerError = SetOutcome(static_cast<int64_t>(take.ticket), Outcome::kWritten, "Setting Success",
                                               std::nullopt, request.verified);
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepResult result = AdvanceSettingsLocked(take, request);
    if (!ledgerError.empty()) {
        result.stored = false;  // the row stays in doubt: never handed out again
        result.error = result.error.empty() ? ledgerError : result.error + "; " + ledgerError;
    }
    return result;
}

KeepResult BlockMacSource::Doubt(const MacTake& take, const KeepRequest& request, const std::string& message) {
    (void)SetOutcome(static_cast<int64_t>(take.ticket), Outcome::kInDoubt, message, std::nullopt, request.verified);
    std::lock_guard<std::mutex> lock(m_mutex);
    return AdvanceSettingsLocked(take, request);
}

void BlockMacSource::GiveBack(const MacTake& take, const std::string& message, bool verified) {
    if (!SetOutcome(static_cast<int64_t>(take.ticket), Outcome::kFailed, message, std::nullopt, verified).empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken again at once, for the next job: the range keeps no hole behind
    // a device that refused. Another station may have been quicker; then the
    // MAC is simply theirs.
    MacAddress end = take.mac;
    AdvanceMac(end);
    std::optional<Reservation> again;
    (void)m_ledger.UseStore([&](LedgerStore& store) {
        auto taken = store.TakeMacs(TakeRange{take.mac, end}, 1, DeviceRef{});
        if (taken && !taken.Value().taken.empty()) again = taken.Value().taken.front();
    });
    if (!again) return;
    ++m_durableTakes;
    if (SameRange(take.range, m_poolRange) || m_pool.empty()) {
        m_poolRange = take.range;
        m_pool.push_front(Held{again->id, again->mac});
    } else {
        (void)SetOutcome(again->id, Outcome::kFailed, kNotUsed, std::nullopt);
    }
}

void BlockMacSource::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_settingsDirty) (void)StoreSettingsLocked(nullptr);
    if (m_pool.empty()) return;
    std::optional<MacAddress> lowest;
    for (const Held& held : m_pool) {
        (void)SetOutcome(held.id, Outcome::kFailed, kNotUsed, std::nullopt);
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
