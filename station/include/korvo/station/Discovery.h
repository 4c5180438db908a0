// Finding the devices on the line for a front end: the standard discovery of
// network video devices, each device's identity, and the faults that make
// provisioning by address dangerous, told as rows a command line or the
// window shows as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::station {

struct DiscoveryRequest {
    int waitMs = 5000;          // the longest the gathering lasts
    int quietMs = 1000;         // it ends once no answer came for this long
    std::string interfaceName;  // empty: where the system routes the group
    std::string user;           // for the device service; empty: none sent
    std::string password;
    // Called on the caller's thread whenever another device answered, with
    // the number found so far. May be empty.
    std::function<void(size_t found)> progress;
};

struct DiscoveredDevice {
    std::string address;  // the address it announced (the sender's, when unreadable)
    uint16_t port = 0;    // its device service's port; 0: none announced
    std::string type;     // "IPC", "DVR", "NVR" when its hardware says so, else empty
    std::string name;     // from its scopes
    std::string model;    // from its device service, else its hardware scope
    std::string serialNumber;
    std::string mac;      // lower case; from its device service, else its scopes
    int answerMs = 0;     // from the probe to its first answer
    std::string endpoint; // "urn:uuid:..."; empty when its answer was unreadable
    std::vector<std::string> flags;  // "same factory MAC", "same address", "no device service",
                                     // "not a video device", "refused the credentials", "malformed answer"
};

// Blocks for the gathering (at most waitMs) and the identity reads. True
// with every device that answered, in the order they first answered; false
// with what is missing ("no route for multicast 239.255.255.250 (...)", "no
// interface eth9") or why no probe could be sent.
[[nodiscard]] bool DiscoverDevices(const DiscoveryRequest& request, std::vector<DiscoveredDevice>* devices,
                                   std::string* error);

}  // namespace korvo::station
