/*
 * Builds the TQDevLink records from plain values. One template fills the login and preview records
 * alike, since both carry the same address, port, credential, flag, user-data and callback fields.
 * PutText copies every text with a cut that leaves room for the terminator. The record reads
 * zero-fill first and ignore TQDevLink's results, and ReadRecordsWithNewValues changes only the
 * MAC and SN of what the device returned.
 */
#include <korvo/sdk/SdkRecords.h>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextRules.h>

#include <algorithm>
#include <cstring>

namespace korvo::sdk {
namespace {

// Copies `text` into a field of `size` bytes, cut so that a terminator fits.
void PutText(char* field, size_t size, std::string_view text) {
    // size must be at least 1. A 70-byte text into a 64-byte field copies 63 bytes and zeroes the
    // last one; a 5-byte text copies 5 bytes and zeroes the other 59, so no old bytes remain.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

template <class Record>
Record MakeRecord(const LoginValues& values, TQ_NET_EventCallback callback) {
    Record record;
    // Zeroing the whole record first is what makes every byte not set below zero, padding
    // included.
    std::memset(&record, 0, sizeof record);
    PutText(record.szAddress, sizeof record.szAddress, korvo::FormatIpv4(values.deviceIp));
    record.nPort = ParsePortText(values.port);
    record.nTransport = 1;
    PutText(record.szUser, sizeof record.szUser, values.user);
    PutText(record.szPassword, sizeof record.szPassword, values.password);
    record.byReserved204 = 0;
    record.byReserved206 = 1;
    // Only a DVR sets 1; every other device type sets 0.
    record.byDeviceKind = values.deviceType == DeviceType::kDvr ? 1 : 0;
    record.byReserved208 = 0;
    record.pUserData = values.userData;
    record.pfnEvent = callback;
    return record;
}

}  // namespace

TQ_NET_LoginInfo MakeLoginInfo(const LoginValues& values, TQ_NET_EventCallback callback) {
    return MakeRecord<TQ_NET_LoginInfo>(values, callback);
}

TQ_NET_ClientInfo MakeClientInfo(const LoginValues& values) { return MakeRecord<TQ_NET_ClientInfo>(values, nullptr); }

int32_t ParsePortText(std::string_view text) { return korvo::ParseDecimalInt32(text); }

void PutMacText(TQ_NET_NetParam& param, const MacAddress& mac) {
    PutText(param.szMac, sizeof param.szMac, MacToLowerHex(mac));
}

// Ties the SN limit to the field, so a change to the field's size stops the build until
// kMaxSerialBytes is changed to match.
static_assert(sizeof(TQ_NET_P2PInfo::szSerial) == kMaxSerialBytes + 1, "the SN limit is the serial field");
static_assert(kEventLoginOk == TQ_NET_EVENT_LOGIN_OK && kEventLoginFailed == TQ_NET_EVENT_LOGIN_FAILED);

void PutSerialText(TQ_NET_P2PInfo& info, std::string_view sn) { PutText(info.szSerial, sizeof info.szSerial, sn); }

ProvisioningRecords ReadProvisioningRecords(TQ_HANDLE login) {
    ProvisioningRecords records;
    std::memset(&records, 0, sizeof records);
    TQ_NET_GetP2P(login, &records.p2p);
    TQ_NET_GetNetParam(login, 0, &records.net);
    return records;
}

ProvisioningRecords ReadRecordsWithNewValues(TQ_HANDLE login, const MacAddress& mac, std::string_view sn) {
    // Reading first keeps every other field as the device holds it, so the writes send back the
    // device's own values with only the MAC and SN changed.
    ProvisioningRecords records = ReadProvisioningRecords(login);
    PutMacText(records.net, mac);
    PutSerialText(records.p2p, sn);
    return records;
}

TQ_NET_PtzCommand MakeCalibrationCommand() {
    TQ_NET_PtzCommand command{};
    command.byChannel = 0;
    // The 16-bit code is stored low byte first in the two command bytes.
    command.byCommand[0] = TQ_NET_PTZ_LENS_CALIBRATION & 0xFF;
    command.byCommand[1] = TQ_NET_PTZ_LENS_CALIBRATION >> 8;
    return command;
}

bool IsMechanicalModel(uint8_t modelCode) {
    return std::find(kMechanicalModelCodes.begin(), kMechanicalModelCodes.end(), modelCode) !=
           kMechanicalModelCodes.end();
}

}  // namespace korvo::sdk
