// Whether an SN about to be sent is already on another device, by the rows
// of any ledger store.
#pragma once

#include <optional>
#include <string_view>

#include <korvo/ledger/Attempt.h>
#include <korvo/ledger/LedgerResult.h>
#include <korvo/ledger/LedgerStore.h>

namespace korvo::ledger {

// Whether the SN row `row` was for the device `device`. A device is known by
// its key (DeviceRef::key) when both sides have one, so a device stays itself
// through every MAC written into it; else by its address and port.
bool IsSameDevice(const Attempt& row, const DeviceRef& device);

// The newest SN row that has `sn` on a device other than `device` (written,
// in doubt, or taken by a press still running), or none: sending is then
// rework of the same device, or a new SN. Rows of every station count. An
// empty SN is never on another device.
LedgerResult<std::optional<Attempt>> FindSnOnOtherDevice(LedgerStore& store, std::string_view sn,
                                                         const DeviceRef& device);

}  // namespace korvo::ledger
