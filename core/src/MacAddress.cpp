/*
 * Handles six-byte MAC addresses as 48-bit numbers and as text. The numeric form orders addresses
 * for range checks. AdvanceMac steps to the next address. The formatters and ParseMacText convert
 * to and from the "XX:XX:XX:XX:XX:XX" form.
 */
#include <korvo/core/MacAddress.h>
#include <korvo/core/TextRules.h>


namespace korvo {

uint64_t MacToNumber(const MacAddress& mac) {
    uint64_t value = 0;
    // The first octet ends up in the highest byte, so numbers compare in the same order as the
    // addresses read.
    for (uint8_t octet : mac.octets) value = (value << 8) | octet;
    return value;
}

MacAddress MacFromNumber(uint64_t value) {
    MacAddress mac;
    // Only the low 48 bits are kept; higher bits are shifted out and lost.
    for (int i = 5; i >= 0; --i) {
        mac.octets[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return mac;
}

bool IsRangeExhausted(const MacAddress& begin, const MacAddress& end) {
    // The end is exclusive: a range whose begin has reached the end has nothing left to give.
    return MacToNumber(begin) >= MacToNumber(end);
}

void AdvanceMac(MacAddress& mac) {
    for (int i = 5; i >= 0; --i) {
        // Adds one with carry from the last octet: ...:00:FF becomes ...:01:00. All FF wraps to
        // all zero.
        if (++mac.octets[i] != 0) return;  // no carry left
    }
}

namespace {

// By hand rather than through printf: the ledger spells MACs several times
// in every write of a rack's jobs.
std::string FormatMac(const MacAddress& mac, const char* digits) {
    // The text is pre-filled with ':' so only the two digit positions of each octet, 3*i and
    // 3*i+1, need writing.
    std::string text(17, ':');
    for (int i = 0; i < 6; ++i) {
        text[size_t(i) * 3] = digits[mac.octets[size_t(i)] >> 4];
        text[size_t(i) * 3 + 1] = digits[mac.octets[size_t(i)] & 0xF];
    }
    return text;
}

}  // namespace

std::string MacToUpperHex(const MacAddress& mac) {
    return FormatMac(mac, "0123456789ABCDEF");
}

std::string MacToLowerHex(const MacAddress& mac) {
    return FormatMac(mac, "0123456789abcdef");
}

std::optional<MacAddress> ParseMacText(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() != 17) return std::nullopt;
    // The byte at position 2 sets the separator, and every later one must match it, so "-" and ":"
    // cannot be mixed.
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    MacAddress mac;
    for (int i = 0; i < 6; ++i) {
        const size_t at = static_cast<size_t>(i) * 3;
        if (i > 0 && text[at - 1] != separator) return std::nullopt;
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        mac.octets[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return mac;
}

}  // namespace korvo
