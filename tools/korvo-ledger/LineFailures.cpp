/*
 * Counts a day's failed devices out of ledger rows and groups them by cause. FailureKindOf reads a
 * typed cause out of a failed row's stored message. The private IsPress uses it to tell presses
 * from rows that press nothing. CountFailedDevices walks the rows newest first and keeps, per
 * slot, the device keys pressed later, so an earlier failure that a later press replaces is
 * dropped. The remaining failures, one per device, are counted by cause and by station, with the
 * newest few kept as examples of each cause.
 */
#include "LineFailures.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace korvo::ledger {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool Has(const std::string& text, std::initializer_list<const char*> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return text.find(part) != std::string::npos; });
}

std::string AddressOf(const DeviceRef& device) {
    return device.address.empty() ? std::string() : device.address + ":" + std::to_string(device.port);
}

// Where a device was pressed, for an item: a later press there may be the same device.
std::string SlotOf(const Attempt& row) {
    // The item is part of the slot, so a MAC press and an SN press at the same address never clear
    // each other.
    return row.station + " " + AddressOf(row.device) + " " + std::string(ItemText(row.item));
}

std::string DeviceOf(const Attempt& row) {
    // A row with no address cannot be matched to any other row, so its id makes it a device of its
    // own.
    if (row.device.address.empty()) return "row " + std::to_string(row.id);
    return row.station + " " + AddressOf(row.device) + " " + row.device.key;
}

std::string DeviceText(const DeviceRef& device) {
    std::string text = device.deviceType.empty() ? AddressOf(device) : device.deviceType + " " + AddressOf(device);
    if (!device.name.empty()) text += " " + device.name;
    return text;
}

// Rows that are a press of their device: what a later one replaces.
bool IsPress(const Attempt& row) {
    switch (row.outcome) {
    case Outcome::kWritten:
    case Outcome::kTaken:
    case Outcome::kInDoubt:
        // A success or in-doubt row with neither address nor key names no device, so it clears
        // nothing.
        return !row.device.address.empty() || !row.device.key.empty();
    case Outcome::kFailed:
        // A failed row is a press only when it has a kind; a MAC given back unused or a cancel has
        // none and is passed over.
        return FailureKindOf(row).has_value();
    case Outcome::kSkipped:
        return false;
    }
    return false;
}

}  // namespace

std::string_view FailureKindText(FailureKind kind) {
    switch (kind) {
    case FailureKind::kUnreachable: return "unreachable";
    case FailureKind::kNoAnswer: return "no answer";
    case FailureKind::kLoginRefused: return "login refused";
    case FailureKind::kLoginFailed: return "login failed";
    case FailureKind::kWrongDeviceType: return "wrong device type";
    case FailureKind::kMacRefused: return "MAC refused";
    case FailureKind::kSnRefused: return "SN refused";
    case FailureKind::kReadBackMismatch: return "read-back mismatch";
    case FailureKind::kSnNotValid: return "SN not valid";
    case FailureKind::kRangeUsedUp: return "range used up";
    case FailureKind::kOther: return "other";
    }
    return "other";
}

std::optional<FailureKind> FailureKindOf(const Attempt& row) {
    if (row.outcome != Outcome::kFailed) return std::nullopt;
    // Matching is on lowercased text, so "Timed Out" and "timed out" give the same kind.
    const std::string m = Lower(row.message);
    // Given back, not refused: a batch's MACs left over, a press cancelled before it sent its MAC.
    if (Has(m, {"not used", "cancelled"})) return std::nullopt;
    // The tests run in order and the first match wins: a message holding both "timed out" and
    // "login refused" is kNoAnswer, and the bare "login" test comes last so it only catches login
    // texts no earlier test named.
    if (Has(m, {"connection refused", "name not resolved", "unreachable", "no route"})) return FailureKind::kUnreachable;
    if (Has(m, {"no answer", "timed out"})) return FailureKind::kNoAnswer;
    if (Has(m, {"login refused", "user name or password", "username and password"})) return FailureKind::kLoginRefused;
    if (Has(m, {"wrong device type", "not as this type of device"})) return FailureKind::kWrongDeviceType;
    if (Has(m, {"read back", "read-back", "reads back"})) return FailureKind::kReadBackMismatch;
    if (Has(m, {"refused the mac", "mac refused"})) return FailureKind::kMacRefused;
    if (Has(m, {"refused the sn", "sn refused"})) return FailureKind::kSnRefused;
    // The window's own result text names no cause: the row's item does.
    if (Has(m, {"setting failure"})) return row.item == Item::kMac ? FailureKind::kMacRefused : FailureKind::kSnRefused;
    if (Has(m, {"the sn is empty", "the sn is too long"})) return FailureKind::kSnNotValid;
    if (Has(m, {"range is used up"})) return FailureKind::kRangeUsedUp;
    if (Has(m, {"login"})) return FailureKind::kLoginFailed;
    return FailureKind::kOther;
}

FailedDevices CountFailedDevices(const std::vector<const Attempt*>& rows) {
    // Newest first: the keys of the presses seen later in each slot ("" for
    // a press of a device that reported no MAC, which may be any device).
    std::map<std::string, std::set<std::string>> later;
    std::map<std::string, size_t> failedDevice;
    // Counts i down from size-1 to 0 without wrapping below zero; an empty vector runs no pass.
    for (size_t i = rows.size(); i-- > 0;) {
        const Attempt& row = *rows[i];
        if (!IsPress(row)) continue;
        if (row.device.address.empty()) {
            // emplace keeps the first entry per device, which, walking newest first, is its latest
            // failure, so the device is grouped under that cause.
            if (FailureKindOf(row)) failedDevice.emplace(DeviceOf(row), i);
            continue;
        }
        std::set<std::string>& keys = later[SlotOf(row)];
        // A press with no MAC is cleared by any later press in its slot; one with a MAC only by a
        // later press with the same key or with none. Example: a failed row with key K, then a
        // written row with key K in the same slot: walking back, the written row adds K first, so
        // the failure finds K and is dropped; a later key J would leave it counted.
        const bool replaced = row.device.key.empty() ? !keys.empty() : keys.count(row.device.key) || keys.count("");
        if (FailureKindOf(row) && !replaced) failedDevice.emplace(DeviceOf(row), i);
        // Failed presses add their key too, so a later failure in the slot clears an earlier one
        // just as a success does.
        keys.insert(row.device.key);
    }
    FailedDevices result;
    std::map<FailureKind, FailureGroup> groups;
    std::vector<size_t> newestFirst;
    for (const auto& [device, i] : failedDevice) newestFirst.push_back(i);
    // Descending indices put the newest failures first, so each group's examples are its latest
    // kFailureExamples.
    std::sort(newestFirst.rbegin(), newestFirst.rend());
    for (size_t i : newestFirst) {
        const Attempt& row = *rows[i];
        const FailureKind kind = *FailureKindOf(row);
        FailureGroup& group = groups[kind];
        group.kind = kind;
        ++group.devices;
        if (group.examples.size() < kFailureExamples) {
            group.examples.push_back({row.station, DeviceText(row.device), row.time, row.message});
        }
        ++result.byStation[row.station];
        ++result.total;
    }
    // groups is ordered by kind, so causes with equal device counts keep the enum's order through
    // the stable sort.
    for (auto& [kind, group] : groups) result.groups.push_back(std::move(group));
    std::stable_sort(result.groups.begin(), result.groups.end(),
                     [](const FailureGroup& a, const FailureGroup& b) { return a.devices > b.devices; });
    return result;
}

}  // namespace korvo::ledger
