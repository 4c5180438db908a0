/*
 * Reads one octet typed into a form field, after trimming blanks and one leading plus sign;
 * returns nothing unless only digits from 0 to 255 remain.
 */
#include <korvo/window/OctetText.h>

#include <korvo/core/TextRules.h>

std::optional<std::uint8_t> ParseOctetText(std::u16string_view text) {
    text = korvo::TrimBlanks(text);
    if (!text.empty() && text.front() == u'+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checked after every digit, so an input such as 99999999999 stops long before value could
        // overflow.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}
