#include <korvo/core/TextRules.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvo {
namespace {

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;

// Every case is read as 8-bit text and as the same text in 16 bits: the two
// must agree, since a port in a URL and a number on a status page are the
// same kind of value.
TEST(TextRules, DecimalReaderTakesBlanksSignDigitsAndSaturates) {
    const struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"8080", 8080},
        {"", 0},
        {"abc", 0},
        {"80abc", 80},
        {"12 34", 12},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"+-5", 0},   // one sign only
        {"- 5", 0},   // no blank between sign and digits
        {" \t\n\v\f\r42", 42},  // each blank of the C locale
        {"\x1c" "42", 0},  // a separator that the C locale does not count as blank
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"99999999999999999999999999", kMax},
        {"-99999999999999999999999999", kMin},
        {"0x10", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimalInt32(c.text), c.value) << '"' << c.text << '"';
        const std::u16string wide(c.text.begin(), c.text.end());
        EXPECT_EQ(ParseDecimalInt32(wide), c.value) << '"' << c.text << "\" in 16 bits";
    }
}

TEST(TextRules, WideTextKnowsNoBlanksBeyondTheCLocale) {
    // No-break space, ideographic space and a full-width digit stop the
    // reading at once, as the C library's wide reader does in the "C" locale.
    EXPECT_EQ(ParseDecimalInt32(std::u16string_view(u"\u00A07")), 0);
    EXPECT_EQ(ParseDecimalInt32(std::u16string_view(u"\u30007")), 0);
    EXPECT_EQ(ParseDecimalInt32(std::u16string_view(u"\uFF17")), 0);
    // A 16-bit unit whose low byte is a digit is not a digit.
    EXPECT_EQ(ParseDecimalInt32(std::u16string_view(u"4\u0135")), 4);
}

TEST(TextRules, TrimBlanksCutsBothEndsOnly) {
    EXPECT_EQ(TrimBlanks(std::string_view(" \t a b \r\n")), "a b");
    EXPECT_EQ(TrimBlanks(std::string_view(" \v\f ")), "");
    EXPECT_EQ(TrimBlanks(std::u16string_view(u"\u00A0x ")), u"\u00A0x");
}

}  // namespace
}  // namespace korvo
