/*
 * Opens or creates the lock file in the station folder and tries flock without waiting, shared or
 * exclusive; the descriptor, and with it the lock, lives as long as the object.
 */
#include "RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvo::cli {

namespace {

constexpr char kLockFile[] = "/korvo-cli.lock";

}  // namespace

RunLock::RunLock(const std::string& stationDir, Mode mode) {
    m_fd = open((stationDir + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return;
    m_held = flock(m_fd, (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

RunLock::~RunLock() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace korvo::cli
