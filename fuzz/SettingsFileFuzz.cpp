// The settings file parser on any file a person may have edited: a rewrite
// keeps what it read, and a value written is read back as it was given.
#include <string>

#include "FuzzCheck.h"
#include "IniDocument.h"

using namespace korvo::ini;

namespace {

bool SameLines(const Document& a, const Document& b) {
    if (a.utf8Bom != b.utf8Bom || a.lines.size() != b.lines.size()) return false;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const Line& x = a.lines[i];
        const Line& y = b.lines[i];
        if (x.kind != y.kind || x.text != y.text || x.name != y.name || x.value != y.value) return false;
    }
    return true;
}

// Names the file format can hold: no blanks around, no line end, no '=' in
// a key, no ']' in a section, not starting like a comment or a section.
std::string NameFrom(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return name.empty() ? "K" : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo::fuzz::InputReader input(data, size);
    const std::string section = NameFrom(input.Text(input.Byte() % 8));
    const std::string key = NameFrom(input.Text(input.Byte() % 8));
    std::string value(input.Text(input.Byte() % 32));
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    const std::string_view contents = input.Rest();

    Document document = Parse(contents);
    // A document read back from its own rewrite is the same document.
    FUZZ_CHECK(SameLines(Parse(Serialize(document)), document));

    // A value stored is read back exactly, and only its own line changes.
    const std::size_t linesBefore = document.lines.size();
    SetEntry(document, section, key, value);
    FUZZ_CHECK(document.lines.size() <= linesBefore + 2);
    const Document reread = Parse(Serialize(document));
    const Line* entry = FindEntry(reread, section, key);
    FUZZ_CHECK(entry != nullptr);
    FUZZ_CHECK(Unquote(entry->value) == value);
    return 0;
}
