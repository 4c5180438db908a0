#include <korvo/web/CancelSignal.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvo::web {

CancelSignal::CancelSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
    if (m_fd >= 0) ::close(m_fd);
}

void CancelSignal::Fire() {
    if (m_fired.exchange(true)) return;
    if (m_fd >= 0) {
        const std::uint64_t one = 1;
        // Nothing to do if it fails: the counter can only be full, and then readable.
        [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
    }
}

}  // namespace korvo::web
