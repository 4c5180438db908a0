// The emulator's fleet file parser on any text: it either gives devices that
// keep the file's rules or names the line it refused.
#include <set>
#include <string>
#include <vector>

#include <korvo/devsim/fleet/Fleet.h>
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<devsim::DeviceConfig> devices;
    std::string error;
    if (!devsim::ParseFleet(text, &devices, &error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(!devices.empty());
    std::set<std::string> names;
    for (const devsim::DeviceConfig& d : devices) {
        FUZZ_CHECK(d.type == "IPC" || d.type == "DVR" || d.type == "NVR");
        FUZZ_CHECK(d.address.rfind("127.", 0) == 0);
        FUZZ_CHECK(!d.name.empty());
        FUZZ_CHECK(names.insert(d.name).second);
    }
    return 0;
}
