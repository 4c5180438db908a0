// UTF-8 as the tools check it: text from files and devices may be anything.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvo {

// The length of the UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// it is not one: a stray or missing continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF. `text` must not be empty.
std::size_t Utf8SequenceLength(std::string_view text);

}  // namespace korvo
