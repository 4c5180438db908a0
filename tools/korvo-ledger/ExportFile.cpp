/*
 * PlaceExport writes an export to a temporary file in the target's folder, then moves it into
 * place. It first refuses a target that is, by device and inode, the ledger or one of its SQLite
 * side files, and an existing target unless replace is set. The caller's write callback fills the
 * temporary file, which is then renamed over the target or, without replace, linked to it so that
 * an existing file is never overwritten.
 */
#include "ExportFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvo::ledger {

namespace {

// The files of a ledger: the database and what SQLite keeps beside it.
std::vector<std::string> LedgerFiles(const std::string& ledgerPath) {
    return {ledgerPath, ledgerPath + "-wal", ledgerPath + "-shm", ledgerPath + "-journal"};
}

// Compares by device and inode, so a hard link or another name for the same file matches; a path
// that cannot be stat-ed never matches.
bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

ExportError CannotWrite(const std::string& path, int error) {
    return ExportError{ExportError::Kind::kCannotWrite, "cannot write " + path + ": " + std::strerror(error)};
}

}  // namespace

std::optional<ExportError> PlaceExport(const ExportTarget& target,
                                       const std::function<std::string(const std::string&)>& write) {
    struct stat existing {};
    if (stat(target.path.c_str(), &existing) == 0) {
        for (const std::string& file : LedgerFiles(target.ledgerPath)) {
            if (SameFile(existing, file)) {
                return ExportError{ExportError::Kind::kIsTheLedger,
                                   target.path + " is the ledger itself; the export is not written over it"};
            }
        }
        if (!target.replace) {
            return ExportError{ExportError::Kind::kExists, target.path + " exists; add --force to replace it"};
        }
    }
    std::filesystem::path folder = std::filesystem::path(target.path).parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ".korvo-export-XXXXXX").string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return CannotWrite(target.path, errno);
    // mkstemp makes the file private; an export is an ordinary file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    if (const std::string why = write(temp); !why.empty()) {
        unlink(temp.c_str());
        return ExportError{ExportError::Kind::kCannotWrite, why};
    }
    // Without replace, link() refuses a target that appeared meanwhile.
    const int moved = target.replace ? rename(temp.c_str(), target.path.c_str()) : link(temp.c_str(), target.path.c_str());
    // errno is saved first because unlink below may change it.
    const int error = errno;
    // After link the temporary name is a second name of the export and is dropped; after a failed
    // rename it is dropped too, and after a successful one it no longer exists.
    if (!target.replace || moved != 0) unlink(temp.c_str());
    if (moved != 0 && error == EEXIST) {
        return ExportError{ExportError::Kind::kExists, target.path + " exists; add --force to replace it"};
    }
    if (moved != 0) return CannotWrite(target.path, error);
    return std::nullopt;
}

}  // namespace korvo::ledger
