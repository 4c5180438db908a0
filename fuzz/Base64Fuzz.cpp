// Base64 on any bytes: both forms of the encoder agree, keep to the promised
// length, and the emulator's strict decoder gives the bytes back.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include <korvo/devsim/nvr/HttpMessage.h>
#include <korvo/web/Base64.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t length = korvo::web::Base64EncodedLength(size);

    // One guard byte past the room the contract asks for: it must stay.
    std::vector<char> out(length + 2, '#');
    const std::size_t written = korvo::web::Base64Encode(data, size, out.data());
    FUZZ_CHECK(written == length);
    FUZZ_CHECK(out[length] == '\0');
    FUZZ_CHECK(out[length + 1] == '#');

    const std::string text = korvo::web::Base64Encode(bytes);
    FUZZ_CHECK(text == std::string_view(out.data(), written));

    std::string decoded;
    FUZZ_CHECK(devsim::http::DecodeBase64(text, &decoded));
    FUZZ_CHECK(decoded == bytes);

    // The decoder on the raw bytes must not crash; when it accepts them, they
    // are the canonical encoding of what it decoded.
    std::string raw;
    if (devsim::http::DecodeBase64(bytes, &raw)) {
        FUZZ_CHECK(korvo::web::Base64Encode(raw) == bytes);
    }
    return 0;
}
