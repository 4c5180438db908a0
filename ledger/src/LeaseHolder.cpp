#include "LeaseHolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvo::ledger {

LedgerResult<LeaseHolder> LeaseHolder::Hold(const std::string& ledgerPath) {
    const std::string lockPath = ledgerPath + "-lease.lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return LedgerError{errno == ENOSPC ? LedgerErrorKind::kDiskFull : LedgerErrorKind::kReadOnly,
                           "Ledger " + ledgerPath + ": cannot open " + lockPath + " (" + std::strerror(errno) + ")"};
    }
    // Whoever gets it exclusively is alone. Turning the lock into a shared
    // one is not atomic, but nothing here depends on it: see Alone.
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (::flock(fd, LOCK_SH) != 0) {
        const int error = errno;
        ::close(fd);
        return LedgerError{LedgerErrorKind::kIo,
                           "Ledger " + ledgerPath + ": cannot lock " + lockPath + " (" + std::strerror(error) + ")"};
    }
    return LeaseHolder(fd, alone);
}

LeaseHolder::~LeaseHolder() {
    if (m_fd >= 0) ::close(m_fd);
}

LeaseHolder::LeaseHolder(LeaseHolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_alone(other.m_alone) {}

}  // namespace korvo::ledger
