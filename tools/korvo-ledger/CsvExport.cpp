#include "CsvExport.h"

#include <korvo/core/Csv.h>

#include "RowJson.h"

namespace korvo::ledger {

namespace {

// A spreadsheet runs a cell starting with one of these as a formula.
bool LooksLikeFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// A spreadsheet reads such a cell as a number, a date or a time and drops
// what makes it text: leading zeros, digits past the fifteenth, the form.
bool LooksLikeNumber(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    return text.find_first_not_of("0123456789.,:-+/eE ") == std::string_view::npos;
}

void WriteLine(std::ostream& out, const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << cells[i];
    out << "\r\n";
}

}  // namespace

std::string CsvTextCell(std::string_view raw) {
    const std::string text = ValidUtf8(raw);
    if (LooksLikeFormula(text)) return CsvField("'" + text);
    if (LooksLikeNumber(text)) return CsvField("=\"" + text + "\"");
    return CsvField(text);
}

void WriteCsv(std::ostream& out, const std::vector<Attempt>& rows) {
    // The byte order mark makes spreadsheets read the file as UTF-8.
    out << "\xEF\xBB\xBF";
    std::vector<std::string> cells;
    const Json header = RowJson(Attempt{});
    for (const auto& column : header.items()) cells.push_back(CsvTextCell(column.key()));
    WriteLine(out, cells);
    for (const Attempt& row : rows) {
        cells.clear();
        const Json values = RowJson(row);
        for (const auto& column : values.items()) {
            const Json& value = column.value();
            cells.push_back(value.is_string() ? CsvTextCell(value.get<std::string>()) : value.dump());
        }
        WriteLine(out, cells);
    }
}

}  // namespace korvo::ledger
