/*
 * Parses a batch CSV into checked device rows, gathering every fault instead of stopping at the
 * first. ReadBatchFile runs the text through ReadCsv and turns its faults into errors named by
 * field number. It builds a Header from the first record and stops if either step failed. Each
 * later record of the header's width then goes to ReadRow, and a usable row is kept only if its
 * address and port are new. Header maps trimmed, lower-case names to column positions and to the
 * names as written, which every error uses to name its column. ReadYesNo and ReadStrictIpv4 are
 * the cell parsers ReadRow relies on.
 */
#include <korvo/cli/BatchFile.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <korvo/core/Csv.h>

namespace korvo::cli {

namespace {

// Lower-cases ASCII letters only; every other byte, UTF-8 sequences included, passes through
// unchanged.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// Strips spaces and tabs at both ends only. A cell of nothing but blanks becomes empty, which
// callers treat as absent.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// If any of these is missing the header is an error, and no row is read.
constexpr std::string_view kRequired[] = {"type", "address", "port", "user"};

// The columns the reader gives meaning to, by their lower-case name.
class Header {
public:
    // Checks the header row; errors go to `errors`.
    Header(const CsvRecord& record, std::vector<BatchError>& errors) {
        for (size_t i = 0; i < record.fields.size(); ++i) {
            const std::string name = Lower(Trimmed(record.fields[i]));
            if (name.empty()) continue;  // an unnamed column is kept, and means nothing
            // Duplicates are judged after trimming and lower-casing, so "Type" and " TYPE" clash.
            // The error names the second one as written, and the first keeps the column.
            if (m_index.count(name)) {
                errors.push_back({record.row, record.fields[i], "the column is named twice"});
                continue;
            }
            m_index[name] = i;
            m_names[name] = record.fields[i];
        }
        for (std::string_view name : kRequired) {
            if (!Has(name)) errors.push_back({record.row, std::string(name), "a required column is missing"});
        }
    }
    bool Has(std::string_view name) const { return m_index.count(std::string(name)) != 0; }
    // The cell of `name` in `fields`, empty when there is no such column.
    std::string Cell(const std::vector<std::string>& fields, std::string_view name) const {
        // Indexes `fields` by the header's position with no bounds check, so `fields` must have
        // the header's width. ReadBatchFile drops narrower or wider records before any cell is
        // asked for.
        auto it = m_index.find(std::string(name));
        return it == m_index.end() ? std::string() : fields[it->second];
    }
    // The column's name as the file writes it.
    std::string Name(std::string_view name) const {
        auto it = m_names.find(std::string(name));
        // When the file lacks the column, the lower-case name itself is returned, so an error can
        // still name it.
        return it == m_names.end() ? std::string(name) : it->second;
    }

private:
    // Lower-case name to column position; m_names maps the same key to the header cell as written,
    // for messages.
    std::map<std::string, size_t> m_index;
    std::map<std::string, std::string> m_names;
};

// Reads one device row; its faults go to `errors`.
std::optional<BatchRow> ReadRow(const Header& header, const CsvRecord& record, std::vector<BatchError>& errors) {
    // Only errors pushed after this point decide whether the row is returned. Faults of earlier
    // rows therefore don't sink this one, and every fault of this row is recorded before giving
    // up.
    const size_t before = errors.size();
    const auto fail = [&](std::string_view column, const std::string& message) {
        errors.push_back({record.row, header.Name(column), message});
    };
    BatchRow row;
    row.row = record.row;
    row.cells = record.fields;
    const std::string type = Trimmed(header.Cell(record.fields, "type"));
    if (auto parsed = DeviceTypeFromText(type)) {
        row.type = *parsed;
    } else {
        fail("type", "\"" + type + "\" is not IPC, DVR or NVR");
    }
    // The trimmed text is kept because Where builds the duplicate key from it.
    row.addressText = Trimmed(header.Cell(record.fields, "address"));
    if (auto parsed = ReadStrictIpv4(row.addressText)) {
        row.address = *parsed;
    } else {
        fail("address", "\"" + row.addressText + "\" is not an IPv4 address such as 192.168.1.64");
    }
    const std::string port = Trimmed(header.Cell(record.fields, "port"));
    unsigned value = 0;
    // from_chars takes no sign and no blanks. "+80" fails for lack of digits, "80x" because `end`
    // stops short, and "65536" parses but fails the range test. A value too big for unsigned gives
    // an out-of-range error.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
        fail("port", "\"" + port + "\" is not a port from 1 to 65535");
    } else {
        row.port = static_cast<uint16_t>(value);
    }
    // user and sn are kept as written, untrimmed. Only a wholly empty user is an error.
    row.user = header.Cell(record.fields, "user");
    if (row.user.empty()) fail("user", "the user is empty");

    int sources = 0;
    // The Kind is the column's position plus one, so kPasswordColumns must list its names in the
    // order kText, kFile, kEnv follow kNone. With several sources the last filled column wins, but
    // the row fails anyway.
    for (size_t i = 0; i < std::size(kPasswordColumns); ++i) {
        const std::string cell = header.Cell(record.fields, kPasswordColumns[i]);
        if (cell.empty()) continue;
        ++sources;
        row.password.kind = static_cast<PasswordSource::Kind>(i + 1);
        row.password.value = cell;
    }
    // Named under the password column even when the clashing cells are password_file and
    // password_env.
    if (sources > 1) fail("password", "give only one of password, password_file and password_env");

    row.sn = header.Cell(record.fields, "sn");
    // Pairs each yes/no column with the field it sets so one loop parses both. An empty cell
    // leaves the value BatchRow starts with.
    const struct {
        std::string_view column;
        bool* flag;
    } flags[] = {{"mac", &row.setMac}, {"lens", &row.lens}};
    for (const auto& f : flags) {
        const std::string text = Trimmed(header.Cell(record.fields, f.column));
        if (text.empty()) continue;  // the default
        if (auto yes = ReadYesNo(text)) {
            *f.flag = *yes;
        } else {
            fail(f.column, "\"" + text + "\" is not yes or no");
        }
    }
    // A row must ask for at least one write. The SN counts as asked for only when its cell is
    // non-empty.
    if (!row.setMac && row.sn.empty() && !row.lens) {
        errors.push_back({record.row, "", "the row asks for nothing: mac is no, sn is empty and lens is no"});
    }
    if (errors.size() != before) return std::nullopt;
    return row;
}

}  // namespace

std::optional<bool> ReadYesNo(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "yes" || lower == "y" || lower == "1" || lower == "true") return true;
    if (lower == "no" || lower == "n" || lower == "0" || lower == "false") return false;
    return std::nullopt;
}

std::optional<uint32_t> ReadStrictIpv4(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0 || digits > 3) return std::nullopt;
        unsigned value = 0;
        // The digits were already checked and three of them fit an unsigned, so the result needs
        // no inspection. A part such as 999 is turned away just below.
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

BatchFile ReadBatchFile(std::string_view text) {
    BatchFile file;
    CsvReadResult csv = ReadCsv(text);
    // CSV faults name the field by its number, since there is no header name to give.
    for (const CsvError& e : csv.errors) file.errors.push_back({e.row, "field " + std::to_string(e.field), e.message});
    if (csv.records.empty()) {
        // If ReadCsv reported faults but gave no record, those faults stand alone. The empty-file
        // error is added only when there is nothing else to say.
        if (file.errors.empty()) file.errors.push_back({1, "", "the file is empty: the first row names the columns"});
        return file;
    }
    const CsvRecord& head = csv.records.front();
    file.columns = head.fields;
    const Header header(head, file.errors);
    // This also stops on CSV faults anywhere in the file, because they are already in errors.
    if (!file.errors.empty()) return file;  // without its columns no row can be read

    std::map<std::string, int> seen;  // address:port -> the row that named it first
    for (size_t i = 1; i < csv.records.size(); ++i) {
        const CsvRecord& record = csv.records[i];
        // Every record must match the header's width before ReadRow runs, because Header::Cell
        // indexes without checking.
        if (record.fields.size() != head.fields.size()) {
            file.errors.push_back({record.row, "",
                                   "the row has " + std::to_string(record.fields.size()) + " fields, the header " +
                                       std::to_string(head.fields.size())});
            continue;
        }
        std::optional<BatchRow> row = ReadRow(header, record, file.errors);
        if (!row) continue;
        // The key is the address text plus the port. The row kept is the first one's, so every
        // later duplicate points back to that same row.
        const auto [it, fresh] = seen.emplace(row->Where(), row->row);
        if (!fresh) {
            file.errors.push_back({row->row, header.Name("address"),
                                   row->Where() + " is named already by row " + std::to_string(it->second)});
            continue;
        }
        file.rows.push_back(std::move(*row));
    }
    // Added only when nothing else went wrong; a file whose every row failed reports those faults
    // instead.
    if (file.rows.empty() && file.errors.empty()) {
        file.errors.push_back({head.row, "", "the file names no device: add one row per device below the header"});
    }
    return file;
}

}  // namespace korvo::cli
