#include <korvo/core/TextRules.h>

#include <limits>

namespace korvo {

namespace {

template <class Char>
int32_t ReadDecimalInt32(std::basic_string_view<Char> text) {
    bool negative;
    std::size_t i = SkipBlanksAndSign(text, &negative);
    // The magnitude stops growing just past the int32 range, so a long run of
    // digits can neither overflow the accumulator nor escape the clamp.
    constexpr long long kCeiling = static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1;
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
        magnitude = magnitude * 10 + (text[i] - Char('0'));
        if (magnitude > kCeiling) magnitude = kCeiling;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);  // -kCeiling is INT32_MIN itself
}

}  // namespace

int32_t ParseDecimalInt32(std::string_view text) { return ReadDecimalInt32(text); }

int32_t ParseDecimalInt32(std::u16string_view text) { return ReadDecimalInt32(text); }

}  // namespace korvo
