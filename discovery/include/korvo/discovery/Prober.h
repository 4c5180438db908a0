// Finds the network video devices on a segment: sends one WS-Discovery
// Probe to 239.255.255.250:3702, gathers the ProbeMatches (and the Hellos
// that arrive meanwhile) until no answer came for a quiet time, then reads
// each device's identity over its ONVIF device service and flags the faults
// that make provisioning by address dangerous.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <korvo/discovery/Messages.h>

namespace korvo::discovery {

struct ProbeOptions {
    int waitMs = 5000;       // the longest the gathering lasts
    int quietMs = 1000;      // it ends once no answer came for this long
    std::string interfaceName;  // empty: where the system routes the group
    std::string user;        // for the device service; empty: none sent
    std::string password;
    int serviceTimeoutMs = 3000;  // connect, and send-and-receive, per request
    int readers = 16;             // device services read at once
    // Called on the caller's thread whenever another device answered, with
    // the number found so far. May be empty.
    std::function<void(size_t found)> progress;
};

// Faults of one device, as bits.
enum Flag : uint32_t {
    kSameMac = 1u << 0,        // another device reports the same factory MAC
    kSameAddress = 1u << 1,    // another device announces the same address
    kNoService = 1u << 2,      // no device service answered
    kNotVideo = 1u << 3,       // not a network video transmitter
    kRefused = 1u << 4,        // the device service refused the credentials
    kMalformed = 1u << 5,      // an answer was not the message it should be
};
// The flags' names for people: "same factory MAC", "same address", "no
// device service", "not a video device", "refused the credentials",
// "malformed answer"; and all of them joined by "; " (empty for none).
std::vector<std::string> FlagTexts(uint32_t flags);
std::string FlagText(uint32_t flags);

struct FoundDevice {
    std::string endpoint;  // empty for a sender whose answer could not be read
    std::vector<std::string> types;
    std::vector<std::string> scopes;
    std::string serviceUrl;  // first http XAddr
    std::string address;     // its host (the sender's address when no XAddr)
    uint16_t port = 0;       // the device service's port
    int answerMs = 0;        // from the probe to its first answer
    DeviceInformation info;
    // The identity read over the device service. For a device flagged with
    // the same address it may be the other unit's: a connection reaches
    // whichever answers.
    std::string mac;           // from the device service, else its MAC scope (lower case)
    std::string announcedMac;  // from its MAC scope (lower case)
    uint32_t flags = 0;
};

// What stands in the way of multicast discovery on `interfaceName` (or on
// the route of the group when empty): "no interface eth9", "lo has
// multicast off", "no route for multicast 239.255.255.250". Empty when
// nothing is missing that can be seen beforehand.
std::string MulticastProblem(const std::string& interfaceName);

// Blocks for the gathering (at most waitMs) and then the identity reads.
// True with every device that answered, in the order they first answered;
// false with a reason when no probe could be sent (MulticastProblem's text,
// or a socket's failure).
[[nodiscard]] bool Discover(const ProbeOptions& options, std::vector<FoundDevice>* found, std::string* error);

// Sets the flags that compare devices (same factory MAC, same address) over
// the whole list. Devices that share an address are compared by the MAC
// they announce, since their service reads may have reached one unit.
void FlagShared(std::vector<FoundDevice>& devices);

}  // namespace korvo::discovery
