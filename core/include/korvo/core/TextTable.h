// A table for people on a terminal: columns as wide as their widest text,
// two blanks between them. Widths count bytes, which suits the ASCII most
// cells hold. Pure, any thread.
#pragma once

#include <string>
#include <vector>

namespace korvo {

// One line of text a row (the header is just the first), each ended by '\n',
// without blanks at the ends of the lines.
std::string AlignColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace korvo
