// The three kinds of device the station provisions, and their one text.
//
// The index is what the window's combo selects and Account.ini stores under
// DEVICETYPE (0 "IPC", 1 "DVR", 2 "NVR"); any other index means no type is
// selected. The text is what the ledger stores and the tools print.
#pragma once

#include <optional>
#include <string_view>

namespace korvo {

enum class DeviceType {
    kIpc = 0,
    kDvr = 1,
    kNvr = 2,
};

inline constexpr int kDeviceTypeCount = 3;

// nullopt for an index outside 0..2 (no type selected).
std::optional<DeviceType> DeviceTypeFromIndex(int index);
int DeviceTypeIndex(DeviceType type);
// "IPC", "DVR" or "NVR".
std::string_view DeviceTypeText(DeviceType type);
// The text in any letter case; nullopt for anything else.
std::optional<DeviceType> DeviceTypeFromText(std::string_view text);
// An "NVR" is reached through its web server, the others through the SDK.
inline bool UsesWebPath(DeviceType type) { return type == DeviceType::kNvr; }

}  // namespace korvo
