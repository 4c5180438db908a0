/*
 * Hands out the MAC to write to a device from the range stored in the settings file. Take returns
 * the range's begin without storing anything. Keep stores the address after it, and optionally a
 * lowered count, once the write is to be counted. The MacSource defaults treat a doubtful result
 * as kept and find nothing already written.
 */
#include <korvo/core/MacSource.h>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/SettingsPath.h>

namespace korvo {

MacTake IniMacSource::Take(const MacRange& range, const DeviceIdentity& /*device*/) {
    MacTake take;
    take.range = range;
    if (IsRangeExhausted(range.begin, range.end)) {
        take.status = TakeStatus::kExhausted;
        return take;
    }
    take.status = TakeStatus::kTaken;
    // Nothing is stored here: until Keep runs, the settings file still names this same begin.
    take.mac = range.begin;
    return take;
}

KeepResult IniMacSource::Keep(const MacTake& take, const KeepRequest& request) {
    KeepResult result;
    result.nextBegin = take.mac;
    AdvanceMac(result.nextBegin);
    // The count is lowered only when the request asks for it; otherwise the stored count is left
    // as it is.
    result.count = request.countDown ? DecrementMacCount(take.range.count) : take.range.count;
    // An empty path means the settings file found by GetSettingsPath.
    const std::string path = m_path.empty() ? GetSettingsPath() : m_path;
    result.stored = request.countDown
                        ? StoreBeginMacAndCount(path, result.nextBegin, result.count, &result.error, m_sync)
                        : StoreBeginMac(path, result.nextBegin, &result.error, m_sync);
    return result;
}

KeepResult MacSource::Doubt(const MacTake& take, const KeepRequest& request, const std::string& /*message*/) {
    // By default a doubtful write is stored like a kept one, so the address is not handed out
    // again.
    return Keep(take, request);
}

std::optional<WrittenMac> MacSource::FindWritten(const MacAddress& /*mac*/) { return std::nullopt; }

void MacSource::NoteReplaced(const WrittenMac& /*old*/, const MacAddress& /*replacement*/) {}

void IniMacSource::GiveBack(const MacTake& /*take*/, const std::string& /*message*/, bool /*verified*/) {
    // The file still holds the begin that was handed out: it is handed out again.
}

}  // namespace korvo
