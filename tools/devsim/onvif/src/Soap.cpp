/*
 * Builds and reads the SOAP XML of discovery and of the device service. Discovery messages are
 * built from an Announcement, with a fresh MessageID each time. Incoming XML is read by a small
 * scanner that finds an element by local name, ignoring prefixes and namespaces. The device
 * service answers GetSystemDateAndTime openly and GetDeviceInformation or GetNetworkInterfaces
 * only after a WS-Security UsernameToken digest check. SHA-1, random bytes and Base64 come from
 * OpenSSL.
 */
#include "Soap.h"

#include <korvo/devsim/onvif/Presence.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace devsim::onvif {

namespace {

// Every message starts with this head, so the prefixes env, wsa, wsd, dn, tds, tt and ter used in
// the bodies resolve.
constexpr const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\">";

// Covers the characters that matter in element text and double-quoted attributes; an apostrophe
// passes through unchanged.
std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A scope's last segment: anything beyond the unreserved characters of a
// URI is percent-encoded, so a name with blanks stays one scope.
std::string ScopeSegment(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // The colon is kept as well, so a MAC such as "00:11:22" stays readable.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // For example, a blank becomes "%20"; the four bytes fit "%XX" and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The type followed by the model code as two or more uppercase hex digits. For example, type "IPC"
// with code 10 gives "IPC-0A".
std::string Model(const DeviceConfig& config) {
    char code[8];
    std::snprintf(code, sizeof code, "%02X", config.modelCode);
    return config.type + "-" + code;
}

// `to` and `action` are inserted as given, and callers here pass fixed strings. RelatesTo appears
// only when non-empty, that is, in ProbeMatches.
std::string DiscoveryEnvelope(const char* action, const std::string& to, const std::string& relatesTo,
                              const std::string& body) {
    std::string m = kEnvelopeHead;
    m += "<env:Header><wsa:MessageID>" + NewMessageId() + "</wsa:MessageID>";
    if (!relatesTo.empty()) m += "<wsa:RelatesTo>" + Escape(relatesTo) + "</wsa:RelatesTo>";
    m += "<wsa:To>" + to + "</wsa:To>";
    m += std::string("<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/") + action + "</wsa:Action>";
    m += "</env:Header><env:Body>" + body + "</env:Body></env:Envelope>";
    return m;
}

// The full form, with types, scopes, XAddrs and a fixed MetadataVersion of 1, goes into Hello and
// ProbeMatch. Bye carries only the endpoint address.
std::string EndpointBlock(const Announcement& a, bool full) {
    std::string b = "<wsa:EndpointReference><wsa:Address>" + a.endpoint + "</wsa:Address></wsa:EndpointReference>";
    if (!full) return b;
    b += "<wsd:Types>" + a.types + "</wsd:Types>";
    b += "<wsd:Scopes>" + Escape(a.scopes) + "</wsd:Scopes>";
    b += "<wsd:XAddrs>" + Escape(a.xaddrs) + "</wsd:XAddrs>";
    b += "<wsd:MetadataVersion>1</wsd:MetadataVersion>";
    return b;
}

std::string ServiceEnvelope(const std::string& body) {
    return std::string(kEnvelopeHead) + "<env:Body>" + body + "</env:Body></env:Envelope>";
}

// Builds a SOAP 1.2 fault with code env:Sender. Subcode and reason are inserted unescaped, and
// every caller passes literals.
ServiceReply Fault(int status, const char* subcode, const char* reason) {
    return {status, ServiceEnvelope(std::string("<env:Fault><env:Code><env:Value>env:Sender</env:Value>"
                                                "<env:Subcode><env:Value>") +
                                    subcode + "</env:Value></env:Subcode></env:Code><env:Reason>"
                                              "<env:Text xml:lang=\"en\">" +
                                    reason + "</env:Text></env:Reason></env:Fault>")};
}

// Whether the request's UsernameToken names the device's user with the
// digest of its password.
bool Authorized(std::string_view request, const DeviceConfig& config) {
    std::string user = ElementText(request, "Username");
    std::string digest = ElementText(request, "Password");
    std::string nonceText = ElementText(request, "Nonce");
    std::string created = ElementText(request, "Created");
    std::string nonce;
    // A missing user or digest, or a Nonce that does not decode, means the request is refused; an
    // empty Created still counts.
    if (user.empty() || digest.empty() || !DecodeBase64(nonceText, &nonce)) return false;
    // The Base64 text of the digest must match exactly.
    return user == config.user && digest == PasswordDigest(nonce, created, config.password);
}

}  // namespace

Announcement Announce(const DeviceConfig& config, const std::string& xaddrs) {
    Announcement a;
    a.endpoint = EndpointReference(config);
    // The key's presence alone decides, whatever its value.
    const bool video = config.behaviour.count("onvif_not_video") == 0;
    a.types = video ? "dn:NetworkVideoTransmitter tds:Device" : "tds:Device";
    const std::string scope = "onvif://www.onvif.org/";
    // Five space-separated scopes. For example, a video device named "Cam 1" gets
    // ".../name/Cam%201" among them.
    a.scopes = scope + "type/" + (video ? "video_encoder" : "device") + " " + scope + "hardware/" +
               ScopeSegment(Model(config)) + " " + scope + "name/" + ScopeSegment(config.name) + " " + scope +
               "location/rack " + scope + "MAC/" + ScopeSegment(config.mac);
    a.xaddrs = xaddrs;
    return a;
}

// Takes the first 16 bytes of SHA-1 over "korvo-devsim/<name>/<mac>". The name is part of the
// hash, so two devices with one MAC still differ.
std::string EndpointReference(const DeviceConfig& config) {
    // A name-based UUID (version 5 layout) over the device's name and MAC.
    const std::string name = "korvo-devsim/" + config.name + "/" + config.mac;
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), sha, &length, EVP_sha1(), nullptr);
    // Sets the version nibble to 5 and the variant's top bits to binary 10.
    sha[6] = static_cast<unsigned char>((sha[6] & 0x0F) | 0x50);
    sha[8] = static_cast<unsigned char>((sha[8] & 0x3F) | 0x80);
    char text[64];
    std::snprintf(text, sizeof text,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", sha[0], sha[1],
                  sha[2], sha[3], sha[4], sha[5], sha[6], sha[7], sha[8], sha[9], sha[10], sha[11], sha[12], sha[13],
                  sha[14], sha[15]);
    return text;
}

// Builds a random UUID in the version-4 layout; each call gives a new ID.
std::string NewMessageId() {
    unsigned char r[16];
    RAND_bytes(r, sizeof r);
    r[6] = static_cast<unsigned char>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
    char text[64];
    std::snprintf(text, sizeof text,
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2],
                  r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
    return text;
}

namespace {

// The end of the start tag ('>' index) of the first element whose local name
// is `localName`, and whether it closes itself; npos when there is none.
size_t FindStartTag(std::string_view xml, std::string_view localName, bool* empty) {
    // Scans from each '<'. The name ends at whitespace, '/' or '>', and its prefix up to the first
    // colon is dropped. For example, in "<s:Body><d:Probe/>", "Probe" is found with close at 17
    // and empty true. A closing tag yields an empty name, so it never matches.
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        size_t nameEnd = xml.find_first_of(" \t\r\n/>", pos + 1);
        if (nameEnd == std::string_view::npos) return std::string_view::npos;
        std::string_view name = xml.substr(pos + 1, nameEnd - pos - 1);
        size_t colon = name.find(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        size_t close = xml.find('>', nameEnd);
        if (close == std::string_view::npos) return std::string_view::npos;
        if (name == localName) {
            *empty = xml[close - 1] == '/';
            return close;
        }
        pos = close;
    }
    return std::string_view::npos;
}

}  // namespace

// Takes the text from the start tag to the next '<', with surrounding whitespace trimmed, so
// "<a:Username> admin </a:Username>" gives "admin". Entities are not decoded. If a child element
// comes first, only the text before that child is returned.
std::string ElementText(std::string_view xml, std::string_view localName) {
    bool empty = false;
    size_t close = FindStartTag(xml, localName, &empty);
    if (close == std::string_view::npos || empty) return {};
    size_t end = xml.find('<', close + 1);
    if (end == std::string_view::npos) return {};
    std::string_view text = xml.substr(close + 1, end - close - 1);
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string_view::npos ? std::string() : std::string(text.substr(b, e - b + 1));
}

// Also true for a self-closing element such as "<d:Probe/>".
bool HasElement(std::string_view xml, std::string_view localName) {
    bool empty = false;
    return FindStartTag(xml, localName, &empty) != std::string_view::npos;
}

std::string HelloMessage(const Announcement& a) {
    return DiscoveryEnvelope("Hello", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", {},
                             "<wsd:Hello>" + EndpointBlock(a, true) + "</wsd:Hello>");
}

std::string ByeMessage(const Announcement& a) {
    return DiscoveryEnvelope("Bye", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", {},
                             "<wsd:Bye>" + EndpointBlock(a, false) + "</wsd:Bye>");
}

// Addressed to the anonymous role, because the answer goes straight back to the prober.
std::string ProbeMatchesMessage(const Announcement& a, const std::string& relatesTo) {
    return DiscoveryEnvelope("ProbeMatches", "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous",
                             relatesTo,
                             "<wsd:ProbeMatches><wsd:ProbeMatch>" + EndpointBlock(a, true) +
                                 "</wsd:ProbeMatch></wsd:ProbeMatches>");
}

// Every type the probe asks for must be among the offered ones. Prefixes are dropped on both
// sides, and a probe without types matches everything. For example, "tds:Device" fits
// "dn:NetworkVideoTransmitter tds:Device", but "dn:NetworkVideoTransmitter" does not fit an
// onvif_not_video device.
bool ProbeWants(std::string_view probeTypes, std::string_view types) {
    auto localNames = [](std::string_view list) {
        std::vector<std::string_view> names;
        size_t pos = 0;
        while (pos < list.size()) {
            size_t b = list.find_first_not_of(" \t\r\n", pos);
            if (b == std::string_view::npos) break;
            size_t e = list.find_first_of(" \t\r\n", b);
            std::string_view q = list.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
            size_t colon = q.find(':');
            names.push_back(colon == std::string_view::npos ? q : q.substr(colon + 1));
            pos = e == std::string_view::npos ? list.size() : e;
        }
        return names;
    };
    const auto offered = localNames(types);
    for (std::string_view wanted : localNames(probeTypes)) {
        bool found = false;
        for (std::string_view o : offered) found = found || o == wanted;
        if (!found) return false;
    }
    return true;
}

// Checks in a fixed order. First the request must be an envelope with a Body. GetSystemDateAndTime
// is answered with no credentials. An unknown operation is refused before authorization is
// checked. When both known operations are present, GetDeviceInformation wins. Operations are found
// by element name anywhere in the request, and every fault uses status 400.
ServiceReply AnswerServiceRequest(std::string_view request, const DeviceConfig& config, const std::string& address) {
    if (!HasElement(request, "Envelope") || !HasElement(request, "Body")) {
        return Fault(400, "ter:WellFormed", "not a SOAP envelope");
    }
    if (HasElement(request, "GetSystemDateAndTime")) {
        // Clients ask the time before they can make a fresh digest: it needs none.
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char when[512];
        std::snprintf(when, sizeof when,
                      "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d"
                      "</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d"
                      "</tt:Day></tt:Date></tt:UTCDateTime>",
                      utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
        return {200, ServiceEnvelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                                     "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false"
                                     "</tt:DaylightSavings>" +
                                     std::string(when) +
                                     "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")};
    }
    const bool info = HasElement(request, "GetDeviceInformation");
    const bool interfaces = HasElement(request, "GetNetworkInterfaces");
    if (!info && !interfaces) return Fault(400, "ter:ActionNotSupported", "operation not supported");
    if (!Authorized(request, config)) return Fault(400, "ter:NotAuthorized", "Sender not Authorized");
    if (info) {
        return {200, ServiceEnvelope("<tds:GetDeviceInformationResponse><tds:Manufacturer>Korvo devsim"
                                     "</tds:Manufacturer><tds:Model>" +
                                     Escape(Model(config)) + "</tds:Model><tds:FirmwareVersion>1.0"
                                     "</tds:FirmwareVersion><tds:SerialNumber>" +
                                     Escape(config.sn) + "</tds:SerialNumber><tds:HardwareId>" +
                                     Escape(config.type) +
                                     "</tds:HardwareId></tds:GetDeviceInformationResponse>")};
    }
    // The address it is reached at: on a rack that is the device's own, and
    // two units that booted with one default address both report it.
    return {200, ServiceEnvelope("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                                 "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>" +
                                 Escape(config.mac) +
                                 "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true"
                                 "</tt:Enabled><tt:Config><tt:Manual><tt:Address>" +
                                 Escape(address) +
                                 "</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual><tt:DHCP>false"
                                 "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
                                 "</tds:GetNetworkInterfacesResponse>")};
}

// Computes Base64(SHA-1(nonce bytes + Created text + password)), the UsernameToken PasswordDigest;
// the nonce is passed already decoded.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password) {
    std::string input = std::string(nonce) + std::string(created) + std::string(password);
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), sha, &length, EVP_sha1(), nullptr);
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(sha), length));
}

std::string EncodeBase64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the terminator
    // EVP_EncodeBlock writes. For example, a 20-byte digest needs 29 bytes and yields 28
    // characters.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool DecodeBase64(std::string_view text, std::string* bytes) {
    // Only whole groups of four characters, at most 4096, are accepted.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return false;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // A negative count means the text held characters outside Base64.
    if (n < 0) return false;
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.back() == '=') --length;
    // For example, "QUI=" decodes to 3 bytes, and the one '=' trims it to 2 bytes, "AB".
    if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    *bytes = std::move(out);
    return true;
}

}  // namespace devsim::onvif
