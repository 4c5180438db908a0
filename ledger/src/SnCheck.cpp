#include <korvo/ledger/SnCheck.h>

#include <algorithm>

namespace korvo::ledger {

namespace {

constexpr size_t kMaxHistory = 64;

}  // namespace

bool IsSameDevice(const Attempt& row, const DeviceRef& device, const std::vector<MacAddress>& pastMacs) {
    const bool rowKnowsMac = row.device.reportedMac.has_value() || row.mac.has_value();
    if (device.reportedMac && rowKnowsMac) {
        auto isDevices = [&](const std::optional<MacAddress>& mac) {
            return mac && (*mac == *device.reportedMac ||
                           std::find(pastMacs.begin(), pastMacs.end(), *mac) != pastMacs.end());
        };
        return isDevices(row.device.reportedMac) || isDevices(row.mac);
    }
    return row.device.address == device.address && row.device.port == device.port;
}

LedgerResult<std::vector<MacAddress>> MacHistory(LedgerStore& store, const MacAddress& mac) {
    std::vector<MacAddress> history;
    MacAddress current = mac;
    while (history.size() < kMaxHistory) {
        AttemptFilter filter;
        filter.mac = current;
        auto rows = store.List(filter);
        if (!rows) return rows.Error();
        std::optional<MacAddress> before;
        for (const Attempt& row : rows.Value()) {
            const bool given = row.item == Item::kMac && row.mac == current &&
                               (row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt);
            if (given && row.device.reportedMac) {
                before = row.device.reportedMac;
                break;
            }
        }
        // A MAC seen twice ends the walk: a device given back an old MAC.
        if (!before || *before == mac || std::find(history.begin(), history.end(), *before) != history.end()) break;
        history.push_back(*before);
        current = *before;
    }
    return history;
}

LedgerResult<std::optional<Attempt>> FindSnOnOtherDevice(LedgerStore& store, std::string_view sn,
                                                         const DeviceRef& device) {
    if (sn.empty()) return std::optional<Attempt>();  // an empty SN names no device's SN
    AttemptFilter filter;
    filter.sn = std::string(sn);
    auto rows = store.List(filter);
    if (!rows) return rows.Error();
    std::optional<std::vector<MacAddress>> pastMacs;  // looked up once, when a row needs it
    for (const Attempt& row : rows.Value()) {
        if (row.item != Item::kSn) continue;
        const bool onDevice = row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt ||
                              row.outcome == Outcome::kTaken;
        if (!onDevice || IsSameDevice(row, device)) continue;
        if (!pastMacs) {
            pastMacs.emplace();
            if (device.reportedMac) {
                auto history = MacHistory(store, *device.reportedMac);
                if (!history) return history.Error();
                *pastMacs = std::move(history.Value());
            }
        }
        if (!IsSameDevice(row, device, *pastMacs)) return std::optional<Attempt>(row);
    }
    return std::optional<Attempt>();
}

}  // namespace korvo::ledger
