/*
 * Loads the window's settings from the settings file and writes parts of them back. The begin and
 * end MAC are each kept as six decimal octets, under MAC1..MAC6 and MAC7..MAC12, and read key by
 * key through ReadProfileInt. Each multi-key store gathers its keys into one list, so
 * WriteProfileTexts replaces the file once and leaves either all of them stored or none. Device
 * type and lock are single keys written alone.
 */
#include <korvo/core/AccountSettings.h>

#include <array>
#include <vector>

#include <korvo/core/Ipv4.h>
#include <korvo/core/Profile.h>
#include <korvo/core/TextRules.h>

namespace korvo {

namespace {

constexpr std::array<const char*, 6> kBeginKeys = {"MAC1", "MAC2", "MAC3", "MAC4", "MAC5", "MAC6"};
constexpr std::array<const char*, 6> kEndKeys = {"MAC7", "MAC8", "MAC9", "MAC10", "MAC11", "MAC12"};

MacAddress ReadMac(const std::string& path, const std::array<const char*, 6>& keys) {
    MacAddress mac;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The value is read modulo 2^32 and only its low byte is kept. So a stored "300" gives
        // octet 44, and a missing key gives 0.
        mac.octets[i] = static_cast<uint8_t>(ReadProfileInt(path, kSectionMac, keys[i], 0) & 0xFF);
    }
    return mac;
}

void AddMac(std::vector<ProfileEntry>& entries, const std::array<const char*, 6>& keys, const MacAddress& mac) {
    for (size_t i = 0; i < keys.size(); ++i) {
        entries.push_back({kSectionMac, keys[i], std::to_string(mac.octets[i])});
    }
}

// Stored integers are unsigned; the window holds them as int, as "%d" shows them.
int AsInt(uint32_t value) {
    // The cast keeps the bits: a stored "-1", which ParseProfileInt wraps to 4294967295, comes
    // back as -1.
    return static_cast<int>(static_cast<int32_t>(value));
}

}  // namespace

AccountSettings LoadAccountSettings(const std::string& path) {
    AccountSettings settings;
    settings.macBegin = ReadMac(path, kBeginKeys);
    settings.macEnd = ReadMac(path, kEndKeys);
    settings.deviceType = AsInt(ReadProfileInt(path, kSectionType, "DEVICETYPE", 0));
    // The count is parsed and turned back into text, so "12abc" loads as "12" and a missing MACNUM
    // as "0".
    settings.macCount = std::to_string(AsInt(ReadProfileInt(path, kSectionMac, "MACNUM", 0)));
    settings.deviceIp = ParseIpv4(ReadProfileText(path, kSectionDeviceNet, "HOSENAME"));
    settings.port = ReadProfileText(path, kSectionDeviceNet, "PORT");
    settings.user = ReadProfileText(path, kSectionDeviceNet, "USER");
    settings.password = ReadProfileText(path, kSectionDeviceNet, "PSW");
    settings.lock = AsInt(ReadProfileInt(path, kSectionMac, "LOCK", 0));
    return settings;
}

bool StoreSettingsAtClose(const std::string& path, uint32_t deviceIp, std::string_view port,
                          std::string_view user, std::string_view password, const MacAddress& macEnd,
                          std::string* error) {
    std::vector<ProfileEntry> entries = {
        {kSectionDeviceNet, "HOSENAME", FormatIpv4(deviceIp)},
        {kSectionDeviceNet, "PORT", std::string(port)},
        {kSectionDeviceNet, "USER", std::string(user)},
        {kSectionDeviceNet, "PSW", std::string(password)},
    };
    // Only the end MAC is written here; in this file the begin octets are written only by
    // StoreBeginMac and StoreBeginMacAndCount.
    AddMac(entries, kEndKeys, macEnd);
    return WriteProfileTexts(path, entries, error);
}

bool StoreBeginMac(const std::string& path, const MacAddress& begin, std::string* error, ProfileSync sync) {
    std::vector<ProfileEntry> entries;
    AddMac(entries, kBeginKeys, begin);
    return WriteProfileTexts(path, entries, error, sync);
}

bool StoreBeginMacAndCount(const std::string& path, const MacAddress& begin, std::string_view macCount,
                           std::string* error, ProfileSync sync) {
    std::vector<ProfileEntry> entries;
    AddMac(entries, kBeginKeys, begin);
    // The count goes into the same replacement as the begin octets, so a crash never leaves the
    // begin advanced without the count lowered.
    entries.push_back({kSectionMac, "MACNUM", std::string(macCount)});
    return WriteProfileTexts(path, entries, error, sync);
}

bool StoreDeviceType(const std::string& path, int deviceType, std::string* error) {
    return WriteProfileText(path, kSectionType, "DEVICETYPE", std::to_string(deviceType), error);
}

bool StoreLockState(const std::string& path, int lock, std::string* error) {
    return WriteProfileText(path, kSectionMac, "LOCK", std::to_string(lock), error);
}

std::string DecrementMacCount(std::string_view macCount) {
    // Unsigned subtraction wraps instead of overflowing. "0" gives "-1", "-2147483648" gives
    // "2147483647", and text with no digits reads as 0 and gives "-1".
    uint32_t value = static_cast<uint32_t>(ParseDecimalInt32(macCount)) - 1u;
    return std::to_string(static_cast<int32_t>(value));
}

}  // namespace korvo
