// The discovery parser on any datagram: it either gives announcements within
// the limits, each with an endpoint, or says why it refused.
#include <string>
#include <vector>

#include <korvo/discovery/Messages.h>
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvo::discovery;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Announcement> found;
    std::string why;
    if (!ParseDiscoveryMessage(text, &found, &why)) {
        FUZZ_CHECK(found.empty() && !why.empty());
        return 0;
    }
    FUZZ_CHECK(size <= kMaxMessageBytes);
    FUZZ_CHECK(!found.empty() && found.size() <= kMaxListItems);
    for (const Announcement& a : found) {
        FUZZ_CHECK(!a.endpoint.empty() && a.endpoint.size() <= kMaxFieldBytes);
        for (const auto* list : {&a.types, &a.scopes, &a.xaddrs}) {
            FUZZ_CHECK(list->size() <= kMaxListItems);
            for (const std::string& item : *list) FUZZ_CHECK(!item.empty() && item.size() <= kMaxFieldBytes);
        }
        (void)ScopeValue(a.scopes, "MAC");
        (void)IsVideoTransmitter(a.types);
    }
    return 0;
}
