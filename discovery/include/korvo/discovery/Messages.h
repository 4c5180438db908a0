// The messages of the standard discovery of network video devices
// (WS-Discovery 2005/04 as the ONVIF profile uses it) and of a device's
// ONVIF device service: the texts we send, and the parsers of what devices
// send back.
//
// Every answer is untrusted input from any host on the segment: a parser
// takes at most kMaxMessageBytes, refuses any document type declaration (so
// no entity is ever defined, let alone expanded or fetched), never touches
// the network, bounds every field and list, and fails cleanly on anything
// else. The parsers are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::discovery {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxFieldBytes = 1024;  // one text field or list item
inline constexpr std::size_t kMaxListItems = 64;     // matches per message, scopes, addresses

// A device's Hello, Bye, or one ProbeMatch of a ProbeMatches.
struct Announcement {
    enum class Kind { kHello, kBye, kProbeMatch };
    Kind kind = Kind::kProbeMatch;
    std::string endpoint;                  // wsa:Address of its endpoint reference
    std::vector<std::string> types;        // QNames as sent, e.g. "dn:NetworkVideoTransmitter"
    std::vector<std::string> scopes;       // scope URIs
    std::vector<std::string> xaddrs;       // device service URLs
    std::string relatesTo;                 // the Probe's MessageID (matches only)
};

// Parses one datagram. True with the announcements it carries (a
// ProbeMatches may carry several; a Hello or Bye carries one); false with a
// reason when the text is no discovery message we read (including a Probe
// of another client, which carries no announcement).
[[nodiscard]] bool ParseDiscoveryMessage(std::string_view text, std::vector<Announcement>* out, std::string* why);

// Whether `types` holds the network video transmitter type (any prefix).
bool IsVideoTransmitter(const std::vector<std::string>& types);

// The value of the first scope "onvif://www.onvif.org/<key>/<value>",
// percent-decoded; empty when there is none.
std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view key);

// A Probe for every device (no Types), with `messageId` ("urn:uuid:...").
std::string ProbeMessage(const std::string& messageId);

// A random "urn:uuid:..." for a message.
std::string NewMessageId();

// A device service request for `operation` (e.g. "GetDeviceInformation")
// with a WS-Security UsernameToken: the password digest over a fresh nonce
// and the time now. An empty user sends no token.
std::string ServiceRequest(std::string_view operation, const std::string& user, const std::string& password);

// Base64(SHA-1(nonce + created + password)).
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password);

// What a device service answered.
enum class ServiceAnswer {
    kOk,             // the response element was there and read
    kNotAuthorized,  // a SOAP fault: the credentials were refused
    kFault,          // another SOAP fault
    kMalformed,      // not well-formed, not SOAP 1.2, no response element, a field too long
};

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string serialNumber;
    std::string hardwareId;
};
[[nodiscard]] ServiceAnswer ParseDeviceInformation(std::string_view text, DeviceInformation* out);

// The first network interface's hardware address and IPv4 address (manual,
// else from DHCP).
struct NetworkInterface {
    std::string hwAddress;
    std::string ipv4;
};
[[nodiscard]] ServiceAnswer ParseNetworkInterfaces(std::string_view text, NetworkInterface* out);

const char* ServiceAnswerName(ServiceAnswer answer);

}  // namespace korvo::discovery
