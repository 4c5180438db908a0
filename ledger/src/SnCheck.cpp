#include <korvo/ledger/SnCheck.h>

namespace korvo::ledger {

bool IsSameDevice(const Attempt& row, const DeviceRef& device) {
    const bool rowKnowsMac = row.device.reportedMac.has_value() || row.mac.has_value();
    if (device.reportedMac && rowKnowsMac) {
        return row.device.reportedMac == device.reportedMac || row.mac == device.reportedMac;
    }
    return row.device.address == device.address && row.device.port == device.port;
}

LedgerResult<std::optional<Attempt>> FindSnOnOtherDevice(LedgerStore& store, std::string_view sn,
                                                         const DeviceRef& device) {
    if (sn.empty()) return std::optional<Attempt>();  // an empty SN names no device's SN
    AttemptFilter filter;
    filter.sn = std::string(sn);
    auto rows = store.List(filter);
    if (!rows) return rows.Error();
    for (const Attempt& row : rows.Value()) {
        if (row.item != Item::kSn) continue;
        const bool onDevice = row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt ||
                              row.outcome == Outcome::kTaken;
        if (onDevice && !IsSameDevice(row, device)) return std::optional<Attempt>(row);
    }
    return std::optional<Attempt>();
}

}  // namespace korvo::ledger
