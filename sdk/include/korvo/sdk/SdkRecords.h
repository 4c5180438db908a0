// The records the program hands to TQDevLink, built from plain values, and
// the small tables around them (mechanical model codes, the window messages
// that SDK events become). No Qt; no I/O but the two record reads.
//
// Texts are 8-bit text in the caller's code page (the engine converts before
// it calls). The SN is refused before it comes here when it is longer than
// its field (kMaxSerialBytes). A text longer than its record field is cut so that the field
// always ends with a terminator: a device never reads past a field, and a
// cut text shows up as a refused login or write rather than as a garbled one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <TQDevLink.h>
#include <korvo/core/DeviceType.h>
#include <korvo/core/MacAddress.h>

namespace korvo::sdk {

// What a login and a preview are made of, as the form holds it.
struct LoginValues {
    uint32_t deviceIp = 0;     // first octet in the most significant byte
    std::string port;          // as typed: its leading decimal digits count
    std::string user;
    std::string password;
    DeviceType deviceType = DeviceType::kIpc;
    void* userData = nullptr;  // handed back to the callback
};

// The login record: address "%d.%d.%d.%d", the port's leading digits (0
// when there are none, saturated at the 32-bit limits), 1 at 132, user and
// password, 0 at 204, 1 at 206, 1 at 207 for a "DVR" only, 0 at 208, the
// user data and `callback`. Every other byte is zero.
TQ_NET_LoginInfo MakeLoginInfo(const LoginValues& values, TQ_NET_EventCallback callback);

// The preview record: the login record's values with no callback.
TQ_NET_ClientInfo MakeClientInfo(const LoginValues& values);

// The port text read as a decimal integer, the way every port text is read
// (korvo::ParseDecimalInt32: blanks, one sign, the leading digits; 0 when
// there are none, clamped to the int32 range).
int32_t ParsePortText(std::string_view text);

// Writes `mac` as lower-case "xx:xx:xx:xx:xx:xx" into the MAC field (offset
// 82); the bytes before it stay as the device returned them.
void PutMacText(TQ_NET_NetParam& param, const MacAddress& mac);

// The longest SN, in bytes of 8-bit text, that the serial field holds with
// its terminator. A longer SN must be refused before it is sent: cut, the
// device would hold another SN than the operator typed.
inline constexpr std::size_t kMaxSerialBytes = 63;

// Login events, as TQDevLink reports them.
inline constexpr uint32_t kEventLoginOk = 0x600;
inline constexpr uint32_t kEventLoginFailed = 0x601;

// Writes `sn` into the serial field (offset 1), cut to kMaxSerialBytes; the
// flag byte before it stays as the device returned it.
void PutSerialText(TQ_NET_P2PInfo& info, std::string_view sn);

// The two records a provisioning writes back: each as the device returned
// it (zero-filled when a read failed; the results are not looked at), with
// `mac` and `sn` put in. Blocks for the two reads (each at most one reply
// wait of TQDevLink). The only function here that talks to a device.
struct ProvisioningRecords {
    TQ_NET_P2PInfo p2p;
    TQ_NET_NetParam net;
};
// The two records as the device returned them, before anything is put in;
// the MAC text the device reported is in `net.szMac`.
ProvisioningRecords ReadProvisioningRecords(TQ_HANDLE login);
ProvisioningRecords ReadRecordsWithNewValues(TQ_HANDLE login, const MacAddress& mac, std::string_view sn);

// The lens calibration command: channel 0, code 0x0021.
TQ_NET_PtzCommand MakeCalibrationCommand();

// Model codes of the devices whose lens can be calibrated. The 8-bit code
// has no room for a larger value, so the list holds only codes up to 255.
inline constexpr std::array<uint8_t, 15> kMechanicalModelCodes = {
    0x46, 0x88, 0x89, 0xB6, 0xB7, 0xCC, 0xCD, 0xCF, 0xD0, 0xD1, 0xD4, 0xD5, 0xE0, 0xE9, 0xEA};
bool IsMechanicalModel(uint8_t modelCode);

}  // namespace korvo::sdk
