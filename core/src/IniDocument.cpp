/*
 * Holds a settings file as a list of classified lines, so edits leave every other line as it was.
 * Parse splits the text and Classify tags each line. FindSection and SectionEnd mark out the first
 * section with a given name, and FindEntry and SetEntry look up or rewrite a key inside it.
 * Serialize writes the list back.
 */
#include "IniDocument.h"

#include <korvo/core/TextRules.h>

namespace korvo::ini {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

Line Classify(std::string_view text) {
    Line line;
    line.text = std::string(text);
    std::string_view rest = TrimBlanks(text);
    if (rest.empty()) {
        line.kind = LineKind::Blank;
    } else if (rest.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (rest.front() == '[' && rest.find(']') != std::string_view::npos) {
        line.kind = LineKind::Section;
        line.name = std::string(TrimBlanks(rest.substr(1, rest.find(']') - 1)));
    } else {
        line.kind = LineKind::Entry;
        size_t equals = rest.find('=');
        line.name = std::string(TrimBlanks(rest.substr(0, equals)));
        // A line with no '=' keeps the whole trimmed text as its key and gets an empty value. Any
        // quotes stay in the value until Unquote removes them.
        if (equals != std::string_view::npos) line.value = std::string(TrimBlanks(rest.substr(equals + 1)));
    }
    return line;
}

// Index of the first section header called `section`, or lines.size().
size_t FindSection(const Document& document, std::string_view section) {
    for (size_t i = 0; i < document.lines.size(); ++i) {
        const Line& line = document.lines[i];
        if (line.kind == LineKind::Section && NamesEqual(line.name, section)) return i;
    }
    return document.lines.size();
}

// Index of the next section header after `header`, or lines.size().
size_t SectionEnd(const Document& document, size_t header) {
    size_t i = header + 1;
    while (i < document.lines.size() && document.lines[i].kind != LineKind::Section) ++i;
    return i;
}

std::string EntryText(std::string_view key, std::string_view value) {
    std::string text(key);
    text += '=';
    text += Quote(value);
    return text;
}

}  // namespace

Document Parse(std::string_view contents) {
    Document document;
    if (contents.substr(0, kBom.size()) == kBom) {
        document.utf8Bom = true;
        contents.remove_prefix(kBom.size());
    }
    // A final line end adds no empty last line. "a\n" gives one line, and Serialize writes it back
    // as "a\r\n". Empty contents give no lines.
    while (!contents.empty()) {
        size_t end = contents.find('\n');
        std::string_view text = contents.substr(0, end);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        document.lines.push_back(Classify(text));
        if (end == std::string_view::npos) break;
        contents.remove_prefix(end + 1);
    }
    return document;
}

std::string Serialize(const Document& document) {
    std::string out;
    if (document.utf8Bom) out += kBom;
    for (const Line& line : document.lines) {
        out += line.text;
        // Every line gets CR LF, whatever line end it was read with.
        out += "\r\n";
    }
    return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

const Line* FindEntry(const Document& document, std::string_view section, std::string_view key) {
    size_t header = FindSection(document, section);
    if (header == document.lines.size()) return nullptr;
    size_t end = SectionEnd(document, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = document.lines[i];
        if (line.kind == LineKind::Entry && NamesEqual(line.name, key)) return &line;
    }
    return nullptr;
}

std::string Unquote(std::string_view rawValue) {
    // Only a single outer pair of quotes is removed, and only when the value is at least two
    // characters long. So "\"\"" gives an empty value.
    if (rawValue.size() >= 2 && rawValue.front() == '"' && rawValue.back() == '"') {
        rawValue = rawValue.substr(1, rawValue.size() - 2);
    }
    return std::string(rawValue);
}

std::string Quote(std::string_view value) {
    // A value with blanks at either end would lose them when the line is trimmed. A value already
    // wrapped in quotes would lose them to Unquote. For example, "  x" is stored as "\"  x\"".
    bool needsQuotes = (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) ||
                       (value.size() >= 2 && value.front() == '"' && value.back() == '"');
    if (!needsQuotes) return std::string(value);
    std::string quoted = "\"";
    quoted += value;
    quoted += '"';
    return quoted;
}

void SetEntry(Document& document, std::string_view section, std::string_view key,
              std::string_view value) {
    auto& lines = document.lines;
    size_t header = FindSection(document, section);
    // With no section of that name, the header and the entry are added at the end of the document.
    if (header == lines.size()) {
        std::string header = "[";
        header.append(section);
        header += ']';
        lines.push_back(Classify(header));
        lines.push_back(Classify(EntryText(key, value)));
        return;
    }
    size_t end = SectionEnd(document, header);
    size_t insertAt = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        Line& line = lines[i];
        if (line.kind == LineKind::Entry && NamesEqual(line.name, key)) {
            // The stored key spelling is kept, so setting "PORT" on a line "Port=1" writes
            // "Port=...".
            line = Classify(EntryText(line.name, value));
            return;
        }
        // insertAt follows the last non-blank line of the section. With a header at 0, "a=1" at 1
        // and a blank at 2, the new entry goes to index 2 and the blank moves below it, so it
        // still comes before the next header.
        if (line.kind != LineKind::Blank) insertAt = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Classify(EntryText(key, value)));
}

}  // namespace korvo::ini
