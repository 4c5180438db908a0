// The small rules by which every layer turns typed, stored, received or
// page text into numbers. They live here once so that a port in a URL, a
// number on a status page, a port for the SDK and a count in the settings
// file are all read alike. Pure functions: no state, no locale, never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvo {

// White space as C's isspace sees it in the "C" locale (space, tab, line
// feed, vertical tab, form feed, carriage return), whatever the current
// locale. For 16-bit text no other character counts either: the wide
// conversions of the C library use the same set in that locale.
constexpr bool IsBlank(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r');
}

// `text` without the blanks at either end.
template <class Char>
constexpr std::basic_string_view<Char> TrimBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The value of a hexadecimal digit of either case, or -1 for any other
// character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The start of a number as every reader takes it: leading blanks, then at
// most one '+' or '-'. Returns the position after them; *negative tells
// whether the sign was '-'.
template <class Char>
constexpr std::size_t SkipBlanksAndSign(std::basic_string_view<Char> text, bool* negative) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    *negative = false;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) *negative = text[i++] == Char('-');
    return i;
}

// Reads a decimal integer as the C library's strtol does with base 10 where
// long has 32 bits (and so atoi, and the wide-text forms of both): leading
// blanks, one sign, digits up to the first non-digit; no digits give 0, and
// a value beyond the signed 32-bit range gives the nearest limit, however
// many digits follow.
int32_t ParseDecimalInt32(std::string_view text);
int32_t ParseDecimalInt32(std::u16string_view text);

}  // namespace korvo
