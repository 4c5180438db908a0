// The emulator's side of the discovery and device-service messages: the
// texts it sends, and the few fields it takes from what clients send. The
// emulator trusts its clients no more than a device does: it reads fields
// by name from bounded text and never builds a tree of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <korvo/devsim/Device.h>

namespace devsim::onvif {

// What one device announces.
struct Announcement {
    std::string endpoint;  // "urn:uuid:..."
    std::string types;     // e.g. "dn:NetworkVideoTransmitter tds:Device"
    std::string scopes;    // blank-separated scope URIs
    std::string xaddrs;    // the device service's URL
};

Announcement Announce(const DeviceConfig& config, const std::string& xaddrs);

// The text of the first element whose local name is `localName` (any
// prefix), without markup; empty when there is none.
std::string ElementText(std::string_view xml, std::string_view localName);
// Whether an element of that local name occurs.
bool HasElement(std::string_view xml, std::string_view localName);

std::string NewMessageId();

std::string HelloMessage(const Announcement& a);
std::string ByeMessage(const Announcement& a);
std::string ProbeMatchesMessage(const Announcement& a, const std::string& relatesTo);

// Whether a Probe's Types (blank-separated QNames, any prefix) ask for a
// device of `types`: no Types asks for every device.
bool ProbeWants(std::string_view probeTypes, std::string_view types);

// The device service's answer to one SOAP request: the HTTP status and the
// envelope. `config` is the device's state now; `address` the address it is
// reached at.
struct ServiceReply {
    int status = 200;
    std::string body;
};
ServiceReply AnswerServiceRequest(std::string_view request, const DeviceConfig& config, const std::string& address);

// Base64(SHA-1(nonce + created + password)), the password digest of the
// WS-Security UsernameToken profile; `nonce` is the raw bytes.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password);
std::string EncodeBase64(std::string_view bytes);
bool DecodeBase64(std::string_view text, std::string* bytes);

}  // namespace devsim::onvif
