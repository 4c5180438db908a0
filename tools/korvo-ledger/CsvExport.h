// Rows as CSV that a spreadsheet opens without harm: RFC 4180, UTF-8 with a
// byte order mark, CRLF line ends, the RowJson columns as the header.
//
// A text cell that a spreadsheet would run as a formula (one starting with
// =, +, -, @, a tab or a carriage return) is written with a leading
// apostrophe, the guard spreadsheets know, so it stays text. A text cell
// that a spreadsheet would turn into a number or a date (digits with at most
// . , : - + / e E and blanks, such as the SN 00012345 or the MAC
// 00:00:00:00:00:01) is written as ="00012345", which a spreadsheet shows
// as that very text, leading zeros kept. Numbers (id, port) stay numbers.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/station/Vocabulary.h>

namespace korvo::ledger {

// One text cell, guarded as above and quoted as RFC 4180 needs.
std::string CsvTextCell(std::string_view text);

// `rows` in their order, header first.
void WriteCsv(std::ostream& out, const std::vector<station::Attempt>& rows);

}  // namespace korvo::ledger
