// Whether an SN about to be sent is already on another device, by the rows
// of any ledger store.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <korvo/ledger/Attempt.h>
#include <korvo/ledger/LedgerResult.h>
#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// Whether the SN row `row` was for the device `device`. A device is known by
// the MAC it reported before the write when both sides have one: the row's
// reported MAC, or the MAC written to it in the same press, is the device's
// MAC now or one it had before (`pastMacs`, see MacHistory). Else by its
// address and port.
bool IsSameDevice(const Attempt& row, const DeviceRef& device, const std::vector<MacAddress>& pastMacs = {});

// The MACs a device that reports `mac` had before, newest first, as the
// ledger knows them: the MAC it reported when `mac` was written into it, the
// one before that, and so on (at most 64).
LedgerResult<std::vector<MacAddress>> MacHistory(LedgerStore& store, const MacAddress& mac);

// The newest SN row that has `sn` on a device other than `device` (written,
// in doubt, or taken by a press still running), or none: sending is then
// rework of the same device, or a new SN. Rows of every station count. An
// empty SN is never on another device.
LedgerResult<std::optional<Attempt>> FindSnOnOtherDevice(LedgerStore& store, std::string_view sn,
                                                         const DeviceRef& device);

}  // namespace korvo::ledger
