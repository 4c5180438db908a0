#include <korvo/core/Csv.h>

#include <korvo/core/Utf8.h>

namespace korvo {

namespace {

// Reads records one field at a time; each step consumes at least one byte.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    CsvReadResult Run() {
        while (m_pos < m_text.size() && m_result.errors.empty()) ReadRecord();
        return std::move(m_result);
    }

private:
    void Fail(const std::string& message) {
        m_result.errors.push_back(CsvError{m_recordLine, static_cast<int>(m_fields.size()) + 1, message});
    }
    bool AtLineEnd() const {
        return m_text[m_pos] == '\n' || (m_text[m_pos] == '\r' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\n');
    }
    void SkipLineEnd() {
        m_pos += m_text[m_pos] == '\r' ? 2 : 1;
        ++m_line;
    }

    // Copies one UTF-8 character into `field`; false (with the error) when
    // the bytes there are not one.
    bool TakeCharacter(std::string& field) {
        const size_t length = Utf8SequenceLength(m_text.substr(m_pos));
        if (length == 0) {
            Fail("the text is not UTF-8 (byte " + std::to_string(m_pos + 1) + " of the file)");
            return false;
        }
        if (m_text[m_pos] == '\n') ++m_line;
        field.append(m_text.substr(m_pos, length));
        m_pos += length;
        return true;
    }

    void ReadRecord() {
        m_recordLine = m_line;
        m_fields.clear();
        if (AtLineEnd()) {  // an empty line holds no record
            SkipLineEnd();
            return;
        }
        for (;;) {
            std::string field;
            const bool ok = m_text[m_pos] == '"' ? ReadQuoted(field) : ReadPlain(field);
            if (!ok) return;
            m_fields.push_back(std::move(field));
            if (m_pos >= m_text.size()) break;
            if (AtLineEnd()) {
                SkipLineEnd();
                break;
            }
            ++m_pos;  // the comma
            if (m_pos >= m_text.size()) {  // a comma at the very end: one more, empty field
                m_fields.emplace_back();
                break;
            }
        }
        m_result.records.push_back(CsvRecord{m_recordLine, std::move(m_fields)});
        m_fields = {};
    }

    bool ReadPlain(std::string& field) {
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && !AtLineEnd()) {
            if (m_text[m_pos] == '"') {
                Fail("a quote inside a field that does not start with one (write it as \"\" inside quotes)");
                return false;
            }
            if (m_text[m_pos] == '\r') {
                Fail("a carriage return that does not end a line (put the field in quotes)");
                return false;
            }
            if (!TakeCharacter(field)) return false;
        }
        return true;
    }

    bool ReadQuoted(std::string& field) {
        ++m_pos;  // the opening quote
        for (;;) {
            if (m_pos >= m_text.size()) {
                Fail("a quote is opened and never closed");
                return false;
            }
            if (m_text[m_pos] == '"') {
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '"') {
                    field += '"';
                    m_pos += 2;
                    continue;
                }
                ++m_pos;
                if (m_pos < m_text.size() && m_text[m_pos] != ',' && !AtLineEnd()) {
                    Fail("text after the closing quote of a field");
                    return false;
                }
                return true;
            }
            if (!TakeCharacter(field)) return false;
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    // Rows are the lines of the file, as an editor numbers them: a record
    // is named by the line it starts on.
    int m_line = 1;
    int m_recordLine = 1;
    std::vector<std::string> m_fields;
    CsvReadResult m_result;
};

}  // namespace

CsvReadResult ReadCsv(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Reader(text).Run();
}

std::string CsvField(std::string_view text) {
    // A field that starts with a byte-order mark is quoted: first in a file it
    // would be read as the file's mark.
    const bool startsWithMark = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (!startsWithMark && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
    // A lone empty field written bare would be an empty line, which holds no record.
    if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

}  // namespace korvo
