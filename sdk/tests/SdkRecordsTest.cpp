/*
 * Checks the byte layout of the SDK records built from login values: each value at its fixed
 * offset, zeros elsewhere, and text cut to fit its field with a terminator. It also checks the
 * helpers that fill one field in place, the port parser and the model list. Raw bytes are read
 * through Bytes and memcpy, so the tests pin offsets rather than field names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <korvo/sdk/SdkRecords.h>

namespace {

using namespace korvo::sdk;
using korvo::DeviceType;
using korvo::DeviceTypeIndex;

void Callback(uint32_t, uint32_t, void*, void*) {}

const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }

LoginValues Values(DeviceType type) {
    LoginValues v;
    v.deviceIp = 0xC0A8010Au;  // 192.168.1.10
    v.port = "9000";
    v.user = "admin";
    v.password = "p%sw%d";  // copied as it stands, never expanded
    v.deviceType = type;
    v.userData = reinterpret_cast<void*>(0x1234);
    return v;
}

TEST(SdkRecords, LoginRecordCarriesEveryValueAtItsOffsetAndZeroElsewhere) {
    const TQ_NET_LoginInfo info = MakeLoginInfo(Values(DeviceType::kIpc), &Callback);
    const uint8_t* b = Bytes(&info);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 0), "192.168.1.10");
    int32_t port, transport;
    std::memcpy(&port, b + 128, 4);
    std::memcpy(&transport, b + 132, 4);
    EXPECT_EQ(port, 9000);
    EXPECT_EQ(transport, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 136), "admin");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 168), "p%sw%d");
    // Byte 207 is the device-kind flag tested below, clear for an IPC.
    EXPECT_EQ(b[204], 0);
    EXPECT_EQ(b[206], 1);
    EXPECT_EQ(b[207], 0);
    EXPECT_EQ(b[208], 0);
    EXPECT_EQ(info.pUserData, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(info.pfnEvent, &Callback);
    // Nothing but the named fields: stray bytes would reach the device.
    const size_t named[][2] = {{0, 13}, {128, 4}, {132, 4}, {136, 6}, {168, 7}, {206, 1}, {216, 2 * sizeof(void*)}};
    for (size_t i = 0; i < sizeof info; ++i) {
        bool inside = false;
        for (const auto& n : named) inside |= i >= n[0] && i < n[0] + n[1];
        if (!inside) {
            EXPECT_EQ(b[i], 0) << "byte " << i;
        }
    }
}

TEST(SdkRecords, DeviceKindFlagIsSetForDvrOnly) {
    const struct {
        DeviceType type;
        uint8_t flag;
    } cases[] = {{DeviceType::kIpc, 0}, {DeviceType::kDvr, 1}, {DeviceType::kNvr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(DeviceTypeIndex(c.type));
        const TQ_NET_LoginInfo login = MakeLoginInfo(Values(c.type), &Callback);
        // Both records carry the flag at the same offset, 207.
        EXPECT_EQ(Bytes(&login)[207], c.flag);
        const TQ_NET_ClientInfo client = MakeClientInfo(Values(c.type));
        EXPECT_EQ(Bytes(&client)[207], c.flag);
    }
}

TEST(SdkRecords, PreviewRecordIsTheLoginRecordWithoutCallback) {
    const TQ_NET_LoginInfo login = MakeLoginInfo(Values(DeviceType::kDvr), nullptr);
    const TQ_NET_ClientInfo client = MakeClientInfo(Values(DeviceType::kDvr));
    // With a null callback the two records are equal byte for byte, so the preview record shares
    // the login layout.
    static_assert(sizeof login == sizeof client);
    EXPECT_EQ(std::memcmp(&login, &client, sizeof login), 0);
    EXPECT_EQ(client.pfnEvent, nullptr);
    EXPECT_EQ(client.pUserData, reinterpret_cast<void*>(0x1234));
}

TEST(SdkRecords, LongTextsAreCutInsideTheirFieldsWithATerminator) {
    LoginValues v = Values(DeviceType::kDvr);
    v.user = std::string(40, 'u');
    v.password = std::string(50, 'p');
    const TQ_NET_LoginInfo info = MakeLoginInfo(v, &Callback);
    // szUser spans offsets 136 to 167, 32 bytes, so 40 characters are cut to 31 plus the
    // terminator; szPassword spans 168 to 203, so 50 are cut to 35.
    EXPECT_EQ(std::string(info.szUser), std::string(31, 'u'));
    EXPECT_EQ(std::string(info.szPassword), std::string(35, 'p'));
    EXPECT_EQ(info.byReserved204, 0);  // the password never spills into the flags
    EXPECT_EQ(info.byDeviceKind, 1);

    TQ_NET_P2PInfo p2p;
    // The 0xAB fill shows PutSerialText changes only szSerial, which keeps 63 characters before
    // its terminator.
    std::memset(&p2p, 0xAB, sizeof p2p);
    PutSerialText(p2p, std::string(70, 'S'));
    EXPECT_EQ(p2p.byEnable, 0xAB);  // as the device returned it
    EXPECT_EQ(std::string(p2p.szSerial), std::string(63, 'S'));
    PutSerialText(p2p, "SN-1");
    EXPECT_EQ(std::string(p2p.szSerial), "SN-1");
    // Index 5 would still hold an 'S' from the 70-character text if only the terminator at 4 were
    // written, so the field is cleared beyond it.
    EXPECT_EQ(p2p.szSerial[5], 0);  // no tail of the longer text left behind
}

TEST(SdkRecords, PortTextIsReadByItsLeadingDigits) {
    const struct {
        const char* text;
        int32_t port;
    } cases[] = {{"9000", 9000}, {"80abc", 80}, {"", 0}, {"abc", 0}, {" 81", 81},
                 {"-5", -5}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(ParsePortText(c.text), c.port) << c.text;
}

TEST(SdkRecords, MacGoesInLowerCaseAtOffset82AndLeavesTheRestAlone) {
    TQ_NET_NetParam param;
    std::memset(&param, 0x5A, sizeof param);
    PutMacText(param, korvo::MacAddress{{0x00, 0xAB, 0xCD, 0xEF, 0x0A, 0xFF}});
    // Six bytes become 17 characters: two lower-case hex digits each, joined by colons.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(&param) + 82)), "00:ab:cd:ef:0a:ff");
    // Bytes before 82 keep the 0x5A fill, so the write starts exactly there.
    for (int i = 0; i < 82; ++i) ASSERT_EQ(Bytes(&param)[i], 0x5A) << i;
}

TEST(SdkRecords, CalibrationCommandBytes) {
    const TQ_NET_PtzCommand command = MakeCalibrationCommand();
    const uint8_t expected[3] = {0, 0x21, 0x00};
    EXPECT_EQ(std::memcmp(&command, expected, 3), 0);
}

TEST(SdkRecords, MechanicalModelsAreExactlyTheListedCodes) {
    int found = 0;
    // Each of the 256 codes adds 1 when mechanical, so exactly 15 must be.
    for (int code = 0; code <= 255; ++code) found += IsMechanicalModel(static_cast<uint8_t>(code));
    EXPECT_EQ(found, 15);
    const struct {
        uint8_t code;
        bool mechanical;
    } cases[] = {{0x46, true}, {0x88, true}, {0xEA, true}, {0xCE, false}, {0x00, false}, {0x12, false}, {0xFF, false}};
    for (const auto& c : cases) EXPECT_EQ(IsMechanicalModel(c.code), c.mechanical) << int(c.code);
}


}  // namespace
