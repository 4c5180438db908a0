// The fleet's part in the standard discovery of network video devices
// (WS-Discovery as the ONVIF profile uses it), and each device's ONVIF device
// service. One UDP socket on port 3702 answers for the whole fleet, so a rack
// of a thousand costs one descriptor and one thread for discovery; each
// device's service is a small HTTP listener on the device's own address.
//
// Behaviour keys of a device (fleet file) that plant the faults a rack has:
//   onvif = none           answers discovery, but no device service listens
//   onvif_claim = ADDRESS  announces the service of the device on ADDRESS as
//                          its own (two units on one default address)
//   onvif_late_ms = N      every discovery answer and service reply waits N ms
//   onvif_malformed = 1    discovery answers and service replies are cut XML
//   onvif_not_video = 1    announces itself as a plain device, not a camera
// Two devices that share a factory MAC are simply given the same `mac`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <korvo/devsim/Device.h>

namespace devsim::onvif {

// The port and group of WS-Discovery.
inline constexpr uint16_t kDiscoveryPort = 3702;
inline constexpr const char* kDiscoveryGroup = "239.255.255.250";

// The endpoint reference of a device: "urn:uuid:" and a name-based UUID from
// its name and factory MAC, the same in every run (and distinct for two
// devices that share a MAC).
std::string EndpointReference(const DeviceConfig& config);

class Presence {
public:
    Presence(EventSink sink);
    ~Presence();  // calls Stop()
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // Starts a device service for each device (unless it has none), opens
    // the discovery socket and answers probes from then on. Each device's
    // Hello leaves within half a second, at a random moment (as WS-Discovery
    // asks). The devices must outlive Stop(). False with a reason when a
    // device service cannot listen or the discovery socket cannot be
    // opened; nothing then runs.
    [[nodiscard]] bool Start(const std::vector<Device*>& devices, std::string* error);

    // Sends each device's Bye, then closes the socket and every service;
    // returns once none of their work runs. Safe to call twice.
    void Stop();

    // The port of device i's service (0: none), after Start.
    uint16_t ServicePort(size_t i) const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace devsim::onvif
