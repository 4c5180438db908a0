/*
 * Checks whether an SN is already on a device other than the given one. It lists the store's rows
 * for that SN and treats an SN row that is written, in doubt or taken as being on its device.
 * Devices are compared by key when both sides have one, else by address and port.
 */
#include <korvo/ledger/SnCheck.h>

namespace korvo::ledger {

bool IsSameDevice(const Attempt& row, const DeviceRef& device) {
    // A key on only one side does not decide. For example, keys "K1" and "" fall through to
    // comparing address and port.
    if (!row.device.key.empty() && !device.key.empty()) return row.device.key == device.key;
    return row.device.address == device.address && row.device.port == device.port;
}

LedgerResult<std::optional<Attempt>> FindSnOnOtherDevice(LedgerStore& store, std::string_view sn,
                                                         const DeviceRef& device) {
    if (sn.empty()) return std::optional<Attempt>();  // an empty SN names no device's SN
    DeviceRef current = device;
    // The caller's device gets the store's key, so it can match rows that recorded one by key
    // rather than by address.
    auto key = store.DeviceKeyOf(device);
    if (!key) return key.Error();
    current.key = key.Value();
    AttemptFilter filter;
    filter.sn = std::string(sn);
    auto rows = store.List(filter);
    if (!rows) return rows.Error();
    for (const Attempt& row : rows.Value()) {
        if (row.item != Item::kSn) continue;
        const bool onDevice = row.outcome == Outcome::kWritten || row.outcome == Outcome::kInDoubt ||
                              row.outcome == Outcome::kTaken;
        // The first row in the store's listing order that is on another device is returned. Failed
        // and skipped rows never count.
        if (onDevice && !IsSameDevice(row, current)) return std::optional<Attempt>(row);
    }
    return std::optional<Attempt>();
}

}  // namespace korvo::ledger
