/*
 * Finds the station folder a command uses by default, and names the Account.ini inside a folder.
 * The search tries a `korvo` program beside this one, then each folder of PATH in order, then this
 * program's own folder.
 */
#include "StationFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <korvo/core/SettingsPath.h>

namespace korvo::cli {

namespace {

namespace fs = std::filesystem;

// A regular file this process may execute. The error_code forms keep a missing or unreadable path
// from throwing.
bool IsProgram(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string DefaultStationFolder() {
    // GetSettingsPath names Account.ini beside this program.
    const fs::path own = fs::path(GetSettingsPath()).parent_path();
    if (IsProgram(own / "korvo")) return own.string();
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const fs::path folder(std::string(rest.substr(0, colon)));
            // Empty PATH entries are skipped rather than read as the current folder.
            if (!folder.empty() && IsProgram(folder / "korvo")) {
                std::error_code error;
                // Resolves links so that the folder is the real program's and not the link's. If
                // that fails, the PATH folder itself is kept.
                const fs::path real = fs::canonical(folder / "korvo", error);
                return (error ? folder : real.parent_path()).string();
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return own.empty() ? "." : own.string();
}

std::string SettingsPathIn(const std::string& folder) { return (fs::path(folder) / "Account.ini").string(); }

}  // namespace korvo::cli
