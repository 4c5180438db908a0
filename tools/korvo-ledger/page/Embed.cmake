# Writes OUTPUT, a C++ source that defines korvo::ledger::PageFiles() with the
# page's files (index.html, page.css, page.js of SOURCE_DIR) as raw strings.
set(entries "")
foreach(entry "index.html|/|text/html" "page.css|/page.css|text/css" "page.js|/page.js|text/javascript")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(GET parts 2 type)
    file(READ "${SOURCE_DIR}/${name}" content)
    string(FIND "${content}" ")korvo_page\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${name} holds the raw string's end marker")
    endif()
    string(APPEND entries "        {\"${path}\", \"${type}; charset=utf-8\", R\"korvo_page(${content})korvo_page\"},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from tools/korvo-ledger/page by Embed.cmake; do not edit.
#include \"PageFiles.h\"

namespace korvo::ledger {

const std::vector<PageFile>& PageFiles() {
    static const std::vector<PageFile> files = {
${entries}    };
    return files;
}

}  // namespace korvo::ledger
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
