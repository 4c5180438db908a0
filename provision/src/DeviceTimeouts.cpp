/*
 * Chooses the I/O wait, in milliseconds, for each device request from its URL, and gives that rule
 * to the HTTP client through DeviceHttpTimeouts.
 */
#include <korvo/provision/DeviceTimeouts.h>

namespace korvo {

int TimeoutForUrl(std::string_view url) {
    // This is checked first, because "vb.htm?sdformat=1" also contains "vb.htm?sd" and would
    // otherwise get 20000.
    if (url.find("vb.htm?sdformat=1") != std::string_view::npos) {
        return 60000;
    }
    if (url.find("timefrequency=-1") != std::string_view::npos ||
        url.find("vb.htm?sd") != std::string_view::npos) {
        return 20000;
    }
    return 15000;
}

web::HttpTimeouts DeviceHttpTimeouts() {
    web::HttpTimeouts timeouts;
    timeouts.m_pfnIoTimeoutRule = &TimeoutForUrl;
    return timeouts;
}

}  // namespace korvo
