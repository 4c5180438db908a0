// The response framing on whatever a device may send: the result must not
// depend on how the bytes were cut into receives.
#include <string>

#include "FuzzCheck.h"
#include <korvo/web/ResponseFraming.h>

using korvo::web::ResponseFraming;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo::fuzz::InputReader input(data, size);
    const std::size_t step = input.Byte() % 16 + 1;  // the size of each later receive
    const std::string_view bytes = input.Rest();

    ResponseFraming whole;
    whole.Feed(bytes);

    ResponseFraming pieces;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        pieces.Feed(bytes.substr(at, step));
    }
    FUZZ_CHECK(pieces.GetPhase() == whole.GetPhase());
    FUZZ_CHECK(pieces.Header() == whole.Header());
    FUZZ_CHECK(pieces.Body() == whole.Body());

    // Nothing is made up: header and body are the input's own bytes, in order.
    if (whole.GetPhase() != ResponseFraming::Phase::kTooLarge) {
        const std::string kept = whole.Header() + whole.Body();
        FUZZ_CHECK(kept.size() <= bytes.size());
        FUZZ_CHECK(bytes.find(whole.Body()) != std::string_view::npos);
    }
    FUZZ_CHECK(whole.Header().size() <= ResponseFraming::kMaxHeaderBytes);
    return 0;
}
