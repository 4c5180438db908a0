// The files of the line's page, built into the program from page/ (see
// page/Embed.cmake), so that the page always matches the API it calls.
#pragma once

#include <string_view>
#include <vector>

namespace korvo::ledger {

struct PageFile {
    const char* path;  // as requested, e.g. "/page.js"
    const char* type;  // its Content-Type
    std::string_view content;
};

const std::vector<PageFile>& PageFiles();

}  // namespace korvo::ledger
