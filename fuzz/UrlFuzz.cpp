// URL splitting on any text: the parts keep to their limits and their
// alphabet, and the time-out is one of the three the client knows.
#include <string>

#include "FuzzCheck.h"
#include <korvo/web/Url.h>
#include <korvo/provision/DeviceTimeouts.h>

using namespace korvo;
using namespace korvo::web;

namespace {

bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const UrlParts parts = ParseUrl(url);
    FUZZ_CHECK(parts.m_strScheme.size() <= 19);
    FUZZ_CHECK(parts.m_strHost.size() <= 2047);
    FUZZ_CHECK(parts.m_strPath.size() <= 2047);
    for (char c : parts.m_strHost) {
        FUZZ_CHECK(IsHostChar(c) && c != ':');
    }
    // The path is the URL's own tail, in its own case.
    FUZZ_CHECK(url.find(parts.m_strPath) != std::string_view::npos);
    if (url.size() <= 2047) {
        FUZZ_CHECK(url.substr(url.size() - parts.m_strPath.size()) == parts.m_strPath);
    }

    const int timeout = TimeoutForUrl(url);
    FUZZ_CHECK(timeout == 15000 || timeout == 20000 || timeout == 60000);
    return 0;
}
