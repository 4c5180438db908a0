// The parsers of what devices send: what they take, and the hostile or
// broken answers they refuse.
#include <gtest/gtest.h>

#include <korvo/discovery/Messages.h>
#include <korvo/discovery/Prober.h>

namespace korvo::discovery {
namespace {

// Every test message begins with this SOAP 1.2 envelope opening, which binds the e, a, d, tds and
// tt prefixes that the bodies below use; the SOAP 1.1 refusal case leaves it out on purpose.
const std::string kHead =
    "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\">";

// Builds one ProbeMatch whose types, two scopes and service address are fixed, so a case can vary
// only the endpoint, or append `extra` just before the closing tag.
std::string Match(const std::string& endpoint, const std::string& extra = "") {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint +
           "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>"
           "onvif://www.onvif.org/name/ipc%207 onvif://www.onvif.org/MAC/00:11:22:33:44:07</d:Scopes>"
           "<d:XAddrs>http://127.0.0.7:8000/onvif/device_service</d:XAddrs>" + extra + "</d:ProbeMatch>";
}

// Wraps the matches in an envelope whose header RelatesTo is urn:uuid:p1, the value each match
// read from it should carry as relatesTo.
std::string Matches(const std::string& matches) {
    return kHead + "<e:Header><a:RelatesTo>urn:uuid:p1</a:RelatesTo></e:Header><e:Body><d:ProbeMatches>" + matches +
           "</d:ProbeMatches></e:Body></e:Envelope>";
}

// The same `got` is reused over three parses; the checks on got[0] after the Hello and the Bye
// hold only if each call replaces the earlier results instead of appending to them.
TEST(DiscoveryMessageTest, ReadsMatchesHelloAndBye) {
    std::vector<Announcement> got;
    std::string why;
    ASSERT_TRUE(ParseDiscoveryMessage(Matches(Match("urn:uuid:a") + Match("urn:uuid:b")), &got, &why)) << why;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].endpoint, "urn:uuid:b");
    EXPECT_EQ(got[0].relatesTo, "urn:uuid:p1");
    // The match's dn:NetworkVideoTransmitter type counts as a video transmitter; the Hello's
    // tds:Device type, checked below, does not.
    EXPECT_TRUE(IsVideoTransmitter(got[0].types));
    // The name scope is percent-encoded: "ipc%207" reads back as "ipc 7".
    EXPECT_EQ(ScopeValue(got[0].scopes, "name"), "ipc 7");
    EXPECT_EQ(ScopeValue(got[0].scopes, "MAC"), "00:11:22:33:44:07");
    ASSERT_EQ(got[0].xaddrs.size(), 1u);

    const std::string hello = kHead + "<e:Body><d:Hello><a:EndpointReference><a:Address>urn:uuid:h</a:Address>"
                                      "</a:EndpointReference><d:Types>tds:Device</d:Types></d:Hello></e:Body></e:Envelope>";
    ASSERT_TRUE(ParseDiscoveryMessage(hello, &got, &why)) << why;
    EXPECT_EQ(got[0].kind, Announcement::Kind::kHello);
    EXPECT_FALSE(IsVideoTransmitter(got[0].types));
    const std::string bye = kHead + "<e:Body><d:Bye><a:EndpointReference><a:Address>urn:uuid:h</a:Address>"
                                    "</a:EndpointReference></d:Bye></e:Body></e:Envelope>";
    ASSERT_TRUE(ParseDiscoveryMessage(bye, &got, &why)) << why;
    EXPECT_EQ(got[0].kind, Announcement::Kind::kBye);
}

// Each case must be refused as a whole: a false return, nothing left in `got`, and a reason that
// is not empty.
TEST(DiscoveryMessageTest, RefusesHostileAndBrokenAnswers) {
    const std::string good = Matches(Match("urn:uuid:a"));
    std::string manyMatches;
    // i runs from 0 through kMaxListItems inclusive, so there is exactly one match more than the
    // limit.
    for (size_t i = 0; i <= kMaxListItems; ++i) manyMatches += Match("urn:uuid:" + std::to_string(i));
    // Lengths are chosen to pass each limit by any margin: the long field is "urn:uuid:" plus
    // kMaxFieldBytes bytes, and the long datagram adds kMaxMessageBytes spaces to a valid message.
    const std::string cases[] = {
        "",
        good.substr(0, good.size() / 2),  // cut short
        // Entities of any kind: defined inside, or fetched from outside.
        "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"xx\">]>" + good.substr(good.find("<e:Envelope")),
        "<?xml version=\"1.0\"?><!DOCTYPE e SYSTEM \"http://127.0.0.1:1/x.dtd\">" + good.substr(good.find("<e:Envelope")),
        // SOAP 1.1 is not what the profile sends.
        "<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\"><E:Body/></E:Envelope>",
        Matches(Match("")),                                        // no endpoint
        Matches(Match("urn:uuid:" + std::string(kMaxFieldBytes, 'x'))),  // a field too long
        Matches(manyMatches),                                      // too many matches
        good + std::string(kMaxMessageBytes, ' '),                 // too long a datagram
        kHead + "<e:Body><d:Probe/></e:Body></e:Envelope>",       // another client's probe
    };
    // Fresh `got` and `why` for each case, so the empty checks see only this case's output.
    for (const std::string& text : cases) {
        std::vector<Announcement> got;
        std::string why;
        EXPECT_FALSE(ParseDiscoveryMessage(text, &got, &why)) << text.substr(0, 200);
        EXPECT_TRUE(got.empty());
        EXPECT_FALSE(why.empty());
    }
}

// Padding around the serial number is trimmed (" SN1 " reads as "SN1"); a fault is kNotAuthorized
// only with the NotAuthorized subcode, any other fault is kFault, and a body without the response,
// or text that is not SOAP at all, is kMalformed.
TEST(DeviceServiceAnswerTest, ReadsIdentityAndTellsFaults) {
    auto body = [](const std::string& inner) { return kHead + "<e:Body>" + inner + "</e:Body></e:Envelope>"; };
    DeviceInformation info;
    EXPECT_EQ(ParseDeviceInformation(body("<tds:GetDeviceInformationResponse><tds:Manufacturer>M</tds:Manufacturer>"
                                          "<tds:Model>IPC-46</tds:Model><tds:SerialNumber> SN1 </tds:SerialNumber>"
                                          "</tds:GetDeviceInformationResponse>"),
                                     &info),
              ServiceAnswer::kOk);
    EXPECT_EQ(info.model, "IPC-46");
    EXPECT_EQ(info.serialNumber, "SN1");
    const std::string refused = body("<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>"
                                     "ter:NotAuthorized</e:Value></e:Subcode></e:Code></e:Fault>");
    EXPECT_EQ(ParseDeviceInformation(refused, &info), ServiceAnswer::kNotAuthorized);
    EXPECT_EQ(ParseDeviceInformation(body("<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code></e:Fault>"), &info),
              ServiceAnswer::kFault);
    EXPECT_EQ(ParseDeviceInformation(body("<tds:Other/>"), &info), ServiceAnswer::kMalformed);
    EXPECT_EQ(ParseDeviceInformation("<html>login</html>", &info), ServiceAnswer::kMalformed);

    // The hardware address comes from Info and the IPv4 address from Config/FromDHCP under the
    // interface.
    NetworkInterface ni;
    EXPECT_EQ(ParseNetworkInterfaces(body("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                                          "<tt:Info><tt:HwAddress>00:11:22:33:44:55</tt:HwAddress></tt:Info><tt:IPv4>"
                                          "<tt:Config><tt:FromDHCP><tt:Address>10.0.0.9</tt:Address></tt:FromDHCP>"
                                          "</tt:Config></tt:IPv4></tds:NetworkInterfaces>"
                                          "</tds:GetNetworkInterfacesResponse>"),
                                     &ni),
              ServiceAnswer::kOk);
    EXPECT_EQ(ni.hwAddress, "00:11:22:33:44:55");
    EXPECT_EQ(ni.ipv4, "10.0.0.9");
    // A response with no interface in it is malformed, not kOk with empty fields.
    EXPECT_EQ(ParseNetworkInterfaces(body("<tds:GetNetworkInterfacesResponse/>"), &ni), ServiceAnswer::kMalformed);
}

// Two requests with the same credentials must differ, and neither may hold the password text, only
// its digest.
TEST(DeviceServiceAnswerTest, RequestCarriesAFreshDigest) {
    const std::string a = ServiceRequest("GetDeviceInformation", "admin", "123456");
    const std::string b = ServiceRequest("GetDeviceInformation", "admin", "123456");
    EXPECT_NE(a.find("<wsse:Username>admin</wsse:Username>"), std::string::npos);
    EXPECT_NE(a.find("#PasswordDigest"), std::string::npos);
    EXPECT_EQ(a.find("123456"), std::string::npos);  // the password itself never travels
    EXPECT_NE(a, b);                                  // a new nonce each time
    // Empty credentials produce a request with no Security header at all.
    EXPECT_EQ(ServiceRequest("GetSystemDateAndTime", "", "").find("Security"), std::string::npos);
    // Base64(SHA-1(nonce + created + password)), worked out apart from this code.
    EXPECT_EQ(PasswordDigest("abc", "2026-01-01T00:00:00Z", "pw"), "ZWOwmzl5XEH3Az5bhstHmwz9Vp4=");
}

// The helper gives each device the same MAC from the service read and from its announcement; f and
// g below then change only the announced one.
TEST(ProberTest, FlagsSharedMacAndAddress) {
    auto device = [](const char* endpoint, const char* address, const char* mac) {
        FoundDevice d;
        d.endpoint = endpoint;
        d.address = address;
        d.mac = mac;
        d.announcedMac = mac;
        return d;
    };
    std::vector<FoundDevice> list = {device("a", "127.0.0.1", "00:00:00:00:00:01"),
                                     device("b", "127.0.0.2", "00:00:00:00:00:01"),
                                     device("c", "127.0.0.2", "00:00:00:00:00:03"),
                                     device("d", "127.0.0.4", ""), device("e", "127.0.0.5", "")};
    // Two units on one address: the service read reached one of them.
    list.push_back(device("f", "127.0.0.6", "00:00:00:00:00:06"));
    list.push_back(device("g", "127.0.0.6", "00:00:00:00:00:06"));
    // f and g share an address and a MAC from the service read, but announce different MACs; they
    // are flagged for the address alone, so matching service MACs by themselves do not count as a
    // shared MAC here.
    list[5].announcedMac = "00:00:00:00:00:06";
    list[6].announcedMac = "00:00:00:00:00:07";
    FlagShared(list);
    EXPECT_EQ(list[5].flags, kSameAddress);
    EXPECT_EQ(list[6].flags, kSameAddress);
    EXPECT_EQ(list[0].flags, kSameMac);
    // b shares its MAC with a and its address with c, so it carries both flags.
    EXPECT_EQ(list[1].flags, kSameMac | kSameAddress);
    EXPECT_EQ(list[2].flags, kSameAddress);
    // d and e both have an empty MAC, and they do not match each other.
    EXPECT_EQ(list[3].flags, 0u);  // an unknown MAC is no shared one
    EXPECT_EQ(list[4].flags, 0u);
    // Flag texts are joined in this order with "; " between them.
    EXPECT_EQ(FlagText(kSameMac | kRefused), "same factory MAC; refused the credentials");
}

// The missing-interface answer needs no change to links or routes, unlike the rack test that
// switches multicast off and removes the route.
TEST(ProberTest, SaysWhatIsMissingForMulticast) {
    EXPECT_EQ(MulticastProblem("nosuch0"), "no interface nosuch0");
}

}  // namespace
}  // namespace korvo::discovery
