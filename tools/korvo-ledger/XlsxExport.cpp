/*
 * Writes ledger rows to an xlsx file with libxlsxwriter. A bold header row holds the keys of
 * RowJson for an empty Attempt, then each Attempt gets one row with each value written by its JSON
 * kind. Because header and cells both come from RowJson, their columns line up. The result is
 * empty on success, or a message when workbook_new or workbook_close fails.
 */
#include "XlsxExport.h"

#include <xlsxwriter.h>

#include "RowJson.h"

namespace korvo::ledger {

namespace {

// Text an XML 1.0 file can hold: UTF-8 without the control characters it
// forbids, which a stored device name may contain.
std::string XmlText(const std::string& raw) {
    // Replacing byte by byte leaves multi-byte UTF-8 intact, since every byte of such a sequence
    // is 0x80 or above.
    std::string text = ValidUtf8(raw);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    }
    return text;
}

}  // namespace

std::string WriteXlsx(const std::string& path, const std::vector<Attempt>& rows) {
    lxw_workbook* workbook = workbook_new(path.c_str());
    if (workbook == nullptr) return "cannot create the workbook " + path;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "ledger");
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_col_t column = 0;
    const Json header = RowJson(Attempt{});
    for (const auto& item : header.items()) {
        worksheet_write_string(sheet, 0, column++, item.key().c_str(), bold);
    }
    // Freezes the first row so the header stays in view while scrolling.
    worksheet_freeze_panes(sheet, 1, 0);
    lxw_row_t line = 1;
    for (const Attempt& row : rows) {
        column = 0;
        const Json values = RowJson(row);
        for (const auto& item : values.items()) {
            const Json& value = item.value();
            // Strings go in as string cells, so text such as =1+2 stays text and never becomes a
            // formula. Only values that are neither string nor boolean are written as numbers.
            if (value.is_string()) {
                worksheet_write_string(sheet, line, column, XmlText(value.get<std::string>()).c_str(), nullptr);
            } else if (value.is_boolean()) {
                worksheet_write_boolean(sheet, line, column, value.get<bool>() ? 1 : 0, nullptr);
            } else {
                worksheet_write_number(sheet, line, column, value.get<double>(), nullptr);
            }
            ++column;
        }
        ++line;
    }
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR) return "cannot write the workbook " + path + ": " + lxw_strerror(error);
    return {};
}

}  // namespace korvo::ledger
