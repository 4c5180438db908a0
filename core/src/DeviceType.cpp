/*
 * Maps DeviceType to and from its position in the type list and to and from its short name. The
 * index and the name come from the same position, so kTexts must list the names in the enum's
 * order.
 */
#include <korvo/core/DeviceType.h>

#include <array>
#include <cctype>

namespace korvo {

namespace {

constexpr std::array<std::string_view, kDeviceTypeCount> kTexts = {"IPC", "DVR", "NVR"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Compares byte by byte after ASCII upper-casing, so "nvr" matches "NVR". Lengths must be
        // equal first.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<DeviceType> DeviceTypeFromIndex(int index) {
    // Rejects any index outside 0..kDeviceTypeCount-1 instead of casting it to a type that does
    // not exist.
    if (index < 0 || index >= kDeviceTypeCount) return std::nullopt;
    return static_cast<DeviceType>(index);
}

int DeviceTypeIndex(DeviceType type) { return static_cast<int>(type); }

std::string_view DeviceTypeText(DeviceType type) { return kTexts[static_cast<size_t>(DeviceTypeIndex(type))]; }

std::optional<DeviceType> DeviceTypeFromText(std::string_view text) {
    for (int i = 0; i < kDeviceTypeCount; ++i) {
        if (EqualsIgnoringCase(text, kTexts[static_cast<size_t>(i)])) return static_cast<DeviceType>(i);
    }
    return std::nullopt;
}

}  // namespace korvo
