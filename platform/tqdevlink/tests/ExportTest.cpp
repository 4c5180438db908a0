// libtqdevlink.so exports its C API and nothing else, every function bound
// to the library's version node: this test compares the library's dynamic
// symbol table with the functions that TQDevLink.h declares, so a function
// missing from the export, or wire code or a standard-library instantiation
// leaking out, fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// The functions that the header declares with TQ_NET_API.
std::set<std::string> DeclaredFunctions() {
    std::ifstream header(TQDEVLINK_HEADER_PATH);
    const std::regex declaration(R"(^TQ_NET_API\b.*\b(TQ_NET_\w+)\s*\()");
    std::set<std::string> names;
    std::string line;
    while (std::getline(header, line)) {
        std::smatch m;
        if (std::regex_search(line, m, declaration)) names.insert(m[1]);
    }
    return names;
}

struct DynamicSymbols {
    std::set<std::string> names;      // defined symbols, without their version
    std::set<std::string> versions;   // the version node each one is bound to
    std::set<std::string> nodes;      // version nodes the library defines
    bool read = false;
};

DynamicSymbols ReadDynamicSymbols() {
    DynamicSymbols result;
    const std::string command =
        std::string("nm -D --defined-only --with-symbol-versions '") + TQDEVLINK_LIBRARY_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    const std::regex entry(R"(^\S+ (\S) ([^@\s]+)(@@?(\S+))?$)");
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::smatch m;
        if (!std::regex_match(text, m, entry)) continue;
        if (m[1] == "A") {  // the version node itself
            result.nodes.insert(m[2]);
            continue;
        }
        result.names.insert(m[2]);
        result.versions.insert(m[4].matched ? std::string(m[4]) : std::string("(none)"));
    }
    result.read = pclose(pipe) == 0;
    return result;
}

TEST(ExportTest, ExactlyTheDeclaredApiIsExportedUnderOneVersionNode) {
    const std::set<std::string> declared = DeclaredFunctions();
    ASSERT_FALSE(declared.empty()) << "no TQ_NET_API declaration read from " << TQDEVLINK_HEADER_PATH;

    const DynamicSymbols exported = ReadDynamicSymbols();
    ASSERT_TRUE(exported.read) << "could not run nm on " << TQDEVLINK_LIBRARY_PATH;
    EXPECT_EQ(exported.names, declared);
    EXPECT_EQ(exported.nodes, std::set<std::string>{"TQDEVLINK_0"});
    EXPECT_EQ(exported.versions, std::set<std::string>{"TQDEVLINK_0"});
}

}  // namespace
