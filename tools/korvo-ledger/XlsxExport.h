// Rows as an Excel workbook (libxlsxwriter): one sheet, a header row of the
// RowJson columns, every text as a text cell (never a formula, leading zeros
// kept), id and port as numbers.
#pragma once

#include <string>
#include <vector>

#include <korvo/station/Vocabulary.h>

namespace korvo::ledger {

// Writes the workbook to `path` (replacing any file there). Returns empty,
// or why it could not.
[[nodiscard]] std::string WriteXlsx(const std::string& path, const std::vector<station::Attempt>& rows);

}  // namespace korvo::ledger
