/*
 * Lays out rows of text cells as a left-aligned table: each column is as wide as its widest cell,
 * columns are parted by two spaces, and each row becomes one newline-ended line.
 */
#include <korvo/core/TextTable.h>

#include <algorithm>

namespace korvo {

std::string AlignColumns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        table += line + '\n';
    }
    return table;
}

}  // namespace korvo
