// The device service parsers on any answer: an identity is read only within
// the field limits, and every other answer is told as one kind of failure.
#include <string>

#include <korvo/discovery/Messages.h>
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvo::discovery;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DeviceInformation info;
    if (ParseDeviceInformation(text, &info) == ServiceAnswer::kOk) {
        FUZZ_CHECK(size <= kMaxMessageBytes);
        for (const std::string* field : {&info.manufacturer, &info.model, &info.firmware, &info.serialNumber,
                                         &info.hardwareId}) {
            FUZZ_CHECK(field->size() <= kMaxFieldBytes);
        }
    }
    NetworkInterface ni;
    if (ParseNetworkInterfaces(text, &ni) == ServiceAnswer::kOk) {
        FUZZ_CHECK(ni.hwAddress.size() <= kMaxFieldBytes && ni.ipv4.size() <= kMaxFieldBytes);
    }
    return 0;
}
