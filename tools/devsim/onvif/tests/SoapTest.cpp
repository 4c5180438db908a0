// The emulator's device service answers: the digest it checks, the fields it
// reads from a request, and the identity it announces.
#include <gtest/gtest.h>

#include <korvo/devsim/onvif/Presence.h>

#include "../src/Soap.h"

namespace devsim::onvif {
namespace {

// Every field here is one that later checks read back: the serial, the MAC and the name, whose
// blank must appear as "%20" in the name scope.
DeviceConfig Camera() {
    DeviceConfig c;
    c.name = "ipc 7";
    c.type = "IPC";
    c.user = "admin";
    c.password = "123456";
    c.mac = "00:11:22:33:44:07";
    c.sn = "SN-7";
    return c;
}

// Builds a UsernameToken request with a fixed nonce and creation time. The digest comes from the
// given password, so a wrong user or password gives a token the device must refuse. `operation`
// becomes an empty element in the body.
std::string Request(const std::string& operation, const std::string& user, const std::string& password) {
    const std::string nonce = "0123456789abcdef";
    const std::string created = "2026-12-13T21:00:00Z";
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header><wsse:Security><wsse:"
           "UsernameToken><wsse:Username>" +
           user + "</wsse:Username><wsse:Password Type=\"...#PasswordDigest\">" +
           PasswordDigest(nonce, created, password) + "</wsse:Password><wsse:Nonce>" + EncodeBase64(nonce) +
           "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>"
           "<s:Body><tds:" + operation + "/></s:Body></s:Envelope>";
}

// Only the device's own user and password get 200. Every other pair, the empty pair included, gets
// 400 with a NotAuthorized body, and the second check ties the two together case by case.
TEST(DeviceServiceTest, AnswersOnlyTheDevicesCredentials) {
    const DeviceConfig c = Camera();
    struct Case {
        std::string user, password;
        int status;
    } cases[] = {{"admin", "123456", 200}, {"admin", "wrong", 400}, {"root", "123456", 400}, {"", "", 400}};
    for (const Case& k : cases) {
        ServiceReply r = AnswerServiceRequest(Request("GetDeviceInformation", k.user, k.password), c, "127.0.0.7");
        EXPECT_EQ(r.status, k.status) << k.user << "/" << k.password;
        EXPECT_EQ(r.body.find("NotAuthorized") != std::string::npos, k.status != 200);
    }
    ServiceReply info = AnswerServiceRequest(Request("GetDeviceInformation", "admin", "123456"), c, "127.0.0.7");
    EXPECT_EQ(ElementText(info.body, "SerialNumber"), "SN-7");
    // For a config whose type is "IPC", the reply's model is expected to be "IPC-00".
    EXPECT_EQ(ElementText(info.body, "Model"), "IPC-00");
    ServiceReply net = AnswerServiceRequest(Request("GetNetworkInterfaces", "admin", "123456"), c, "127.0.0.7");
    EXPECT_EQ(ElementText(net.body, "HwAddress"), "00:11:22:33:44:07");
    // The reported address is the one passed to AnswerServiceRequest, not anything stored in the
    // config.
    EXPECT_EQ(ElementText(net.body, "Address"), "127.0.0.7");
    // The time needs no digest: clients ask it to make one.
    ServiceReply time = AnswerServiceRequest(Request("GetSystemDateAndTime", "", ""), c, "127.0.0.7");
    EXPECT_EQ(time.status, 200);
    EXPECT_FALSE(ElementText(time.body, "Year").empty());
    // Text that is not a SOAP envelope is answered 400 rather than treated as a request.
    EXPECT_EQ(AnswerServiceRequest("<not soap", c, "127.0.0.7").status, 400);
}

// The endpoint is derived from the config, so the same config gives the same endpoint. Changing
// only the name changes it, so the MAC alone does not decide it. Its length is the 9 characters of
// "urn:uuid:" plus the 36 of a UUID in text form.
TEST(DiscoveryAnswerTest, EndpointIsStableAndPerDevice) {
    DeviceConfig a = Camera();
    DeviceConfig b = Camera();
    b.name = "ipc 8";  // the same MAC: still another endpoint
    EXPECT_EQ(EndpointReference(a), EndpointReference(Camera()));
    EXPECT_NE(EndpointReference(a), EndpointReference(b));
    EXPECT_EQ(EndpointReference(a).rfind("urn:uuid:", 0), 0u);
    EXPECT_EQ(EndpointReference(a).size(), 9u + 36u);

    Announcement an = Announce(a, "http://127.0.0.7:80/onvif/device_service");
    EXPECT_NE(an.scopes.find("onvif://www.onvif.org/name/ipc%207"), std::string::npos);
    EXPECT_NE(an.scopes.find("onvif://www.onvif.org/MAC/00:11:22:33:44:07"), std::string::npos);
    // RelatesTo must echo the probe's message id, and XAddrs must carry the announced device
    // service URL.
    std::string matches = ProbeMatchesMessage(an, "urn:uuid:probe-1");
    EXPECT_EQ(ElementText(matches, "RelatesTo"), "urn:uuid:probe-1");
    EXPECT_EQ(ElementText(matches, "XAddrs"), an.xaddrs);
}

// Types are matched by local name, so "x:" matches "dn:", and surrounding blanks are ignored. An
// empty Types matches every device, and a requested type the device does not have is not matched.
TEST(DiscoveryAnswerTest, ProbeTypesSelectDevices) {
    const std::string video = "dn:NetworkVideoTransmitter tds:Device";
    EXPECT_TRUE(ProbeWants("", video));
    EXPECT_TRUE(ProbeWants("x:NetworkVideoTransmitter", video));
    EXPECT_TRUE(ProbeWants(" tds:Device ", video));
    EXPECT_FALSE(ProbeWants("dn:NetworkVideoTransmitter", "tds:Device"));
    EXPECT_FALSE(ProbeWants("dn:NetworkVideoDisplay", video));
}

// The prefix is ignored, but "XY" does not count as "X". Attributes are allowed and surrounding
// blanks are trimmed, so " 3 " reads "3". Only the first match counts, so a self-closing first X
// gives "" even though a later X holds 4. Unterminated text gives "". HasElement needs the whole
// local name, so "ProbeMatches" is not "Probe".
TEST(DiscoveryAnswerTest, ReadsFieldsByLocalName) {
    EXPECT_EQ(ElementText("<a:X>1</a:X>", "X"), "1");
    EXPECT_EQ(ElementText("<XY>2</XY><X attr=\"v\"> 3 </X>", "X"), "3");
    EXPECT_EQ(ElementText("<X/><X>4</X>", "X"), "");
    EXPECT_EQ(ElementText("<X>unterminated", "X"), "");
    EXPECT_FALSE(HasElement("<d:ProbeMatches/>", "Probe"));
    EXPECT_TRUE(HasElement("<d:Probe>", "Probe"));
}

}  // namespace
}  // namespace devsim::onvif
