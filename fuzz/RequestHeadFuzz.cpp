// The emulator's request parser on whatever a client may send: the end of
// the head is found the same whichever way the bytes arrived, and the pieces
// of an accepted request hold what they promise.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include <korvo/devsim/nvr/HttpMessage.h>

using namespace devsim::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The device looks for the end again after every receive: the first
    // prefix that has one must end at the same place as the whole input.
    const std::size_t end = FindHeadEnd(bytes);
    FUZZ_CHECK(end == std::string_view::npos || (end > 0 && end <= bytes.size()));
    if (end != std::string_view::npos) {
        FUZZ_CHECK(FindHeadEnd(bytes.substr(0, end)) == end);
        FUZZ_CHECK(FindHeadEnd(bytes.substr(0, end - 1)) == std::string_view::npos);
    }

    const std::string_view head = end == std::string_view::npos ? bytes : bytes.substr(0, end);
    RequestHead request;
    std::string reason;
    const HeadError error = ParseRequestHead(head, &request, &reason);
    if (error == HeadError::kMalformed) {
        FUZZ_CHECK(!reason.empty());
    }
    if (error == HeadError::kNone) {
        FUZZ_CHECK(!request.method.empty());
        FUZZ_CHECK(request.minorVersion == 0 || request.minorVersion == 1);
        FUZZ_CHECK(request.fields.size() <= kMaxHeaderFields);
        // The target is its path, then '?' and the query when it has one.
        std::string rebuilt(request.Path());
        if (request.target.size() > rebuilt.size()) {
            rebuilt += '?';
            rebuilt += request.Query();
        }
        FUZZ_CHECK(rebuilt == request.target);

        std::vector<std::pair<std::string, std::string>> query;
        ParseQuery(request.Query(), &query);
        if (const std::string* authorization = request.Field("Authorization")) {
            ParseBasicCredentials(*authorization);
        }
        // Every field is found by its name in any letter case.
        for (const auto& [name, value] : request.fields) {
            FUZZ_CHECK(request.Field(name) != nullptr);
        }
    }

    // Escapes: what decodes, re-escaped in full, decodes to the same.
    std::string decoded;
    if (PercentDecode(bytes, &decoded)) {
        FUZZ_CHECK(decoded.size() <= bytes.size());
        std::string escaped;
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : decoded) {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
        std::string again;
        FUZZ_CHECK(PercentDecode(escaped, &again) && again == decoded);
    }
    return 0;
}
