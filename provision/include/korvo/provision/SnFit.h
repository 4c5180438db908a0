// Whether an SN fits the way it would take to a device: the web path sends
// it percent-encoded in a URL whose length the client limits, the SDK path
// in a record field of fixed size. One rule for the engine, which refuses a
// job whose SN does not fit, and for the station, which refuses such input
// before any job is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <korvo/core/DeviceType.h>

namespace korvo::provision {

struct SnFit {
    bool fits = true;
    std::size_t limit = 0;   // the most bytes the way takes (when it does not fit)
    std::size_t length = 0;  // the bytes of the SN as it would be sent (when it does not fit)
};

// `sn` is the text as it would be sent; `port` as the request names it.
SnFit FitSn(DeviceType type, uint32_t deviceIp, std::string_view port, std::string_view sn);

}  // namespace korvo::provision
