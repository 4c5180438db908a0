// What a device holds now, as it tells it over its own path (an NVR's status
// page, an IPC's or DVR's SDK records): what a job reads back after its
// writes, and what ProvisionEngine::ReadDevice returns. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace korvo::provision {

struct DeviceHolding {
    std::string mac;               // as the device reports it, "02:00:00:00:00:09"; may be empty
    std::optional<std::string> sn; // none: the path cannot read the SN (a status page that does not list it)
    std::string model;             // NVR: its device type text; IPC/DVR: the model code, "0x46"
    std::string name;              // its device name
};

}  // namespace korvo::provision
