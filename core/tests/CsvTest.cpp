// CSV as written and read back, and the UTF-8 check under the reader.
#include <gtest/gtest.h>

#include <korvo/core/Csv.h>
#include <korvo/core/Utf8.h>

namespace korvo {
namespace {

TEST(CsvTest, WhatTheWriterWritesReadsBackTheSame) {
    const std::vector<std::string> fields = {"\xEF\xBB\xBF", "plain", "a,b", "say \"hi\"", "two\r\nlines",
                                             "\xE4\xB8\xAD", ",", ""};
    // First in the text, where a bare mark would be taken for the file's own.
    const CsvReadResult read = ReadCsv(CsvLine(fields) + CsvLine({"x"}));
    ASSERT_TRUE(read.errors.empty()) << read.errors.front().message;
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].fields, fields);
    EXPECT_EQ(read.records[1].row, 3);
}

TEST(Utf8Test, SequencesAndWhatIsNotOne) {
    struct Case {
        const char* name;
        std::string_view text;
        size_t length;
    } cases[] = {
        {"ASCII", "a", 1},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE4\xB8\xAD", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"a lone continuation byte", "\x80", 0},
        {"an overlong slash", "\xC0\xAF", 0},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0},
        {"a surrogate", "\xED\xA0\x80", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"cut short", "\xE4\xB8", 0},
        {"0xFF", "\xFF", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8SequenceLength(c.text), c.length);
    }
}

}  // namespace
}  // namespace korvo
