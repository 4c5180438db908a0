// The settings file on any contents a person may have left in it: reading
// never fails, a value written reads back as it was given, and every other
// line of the file survives the write with its text unchanged.
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"

namespace {

std::string g_folder;

void RemoveFolder() { std::filesystem::remove_all(g_folder); }

// One folder for the whole run, on a memory file system where there is one
// (a write flushes the file to its disk, which costs nothing there), removed
// when the run ends.
const std::string& SettingsPath() {
    static const std::string path = [] {
        g_folder = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/korvo-fuzz-XXXXXX");
        FUZZ_CHECK(mkdtemp(g_folder.data()) != nullptr);
        std::atexit(RemoveFolder);
        return g_folder + "/Account.ini";
    }();
    return path;
}

// The lines of a file as the format splits them: at LF, a CR at the end of
// a line belonging to its line end.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// True when `after` is `before` with one line rewritten in place (the key's
// own), or with one or two lines put in at one place (the key, and maybe
// its new section): every other line keeps its text and its order.
bool OnlyTheKeyChanged(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (after.size() < before.size() || after.size() > before.size() + 2) return false;
    std::size_t prefix = 0;
    while (prefix < before.size() && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t kept = prefix + suffix;
    return after.size() == before.size() ? kept + 1 >= before.size() : kept == before.size();
}

// A name the format can hold (letters and digits), never empty.
std::string NameFrom(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return name.empty() ? "K" : name;
}

// A printable ASCII value, never empty (an empty one reads as the default).
std::string ValueFrom(std::string_view raw) {
    std::string value;
    for (char c : raw) {
        if (c >= ' ' && c <= '~') value += c;
    }
    return value.empty() ? "v" : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvo::fuzz::InputReader input(data, size);
    const std::string section = NameFrom(input.Text(input.Byte() % 8));
    const std::string key = NameFrom(input.Text(input.Byte() % 8));
    // Short enough never to be cut by the reader's limit.
    const std::string value = ValueFrom(input.Text(input.Byte() % 40));
    const std::string_view contents = input.Rest();

    const std::string& path = SettingsPath();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        FUZZ_CHECK(file.good());
    }
    korvo::LoadAccountSettings(path);

    std::string error;
    FUZZ_CHECK(korvo::WriteProfileText(path, section, key, value, &error));
    FUZZ_CHECK(korvo::ReadProfileText(path, section, key, "(default)") == value);

    std::ifstream file(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::vector<std::string> before = Lines(contents);
    const std::vector<std::string> after = Lines(written);
    FUZZ_CHECK(OnlyTheKeyChanged(before, after));
    return 0;
}
