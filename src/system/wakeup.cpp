// The eventfd(2) behind Wakeup. Its counter keeps a post that comes before the wait,
// so a post is never lost to the moment at which it is made.
#include "system/wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace natjoin {

Wakeup::~Wakeup() {
    if (fd_ >= 0) ::close(fd_);
}

bool Wakeup::open() noexcept {
    fd_ = ::eventfd(0, EFD_CLOEXEC);
    return fd_ >= 0;
}

// eventfd_write and eventfd_read rather than write(2) and read(2) on the descriptor:
// a count of the tool's own reads and writes (tests/sweeps) then sees those of the
// files only.
void Wakeup::post() noexcept {
    while (::eventfd_write(fd_, 1) != 0 && errno == EINTR) {}
}

void Wakeup::wait() noexcept {
    eventfd_t posts = 0;
    while (::eventfd_read(fd_, &posts) != 0 && errno == EINTR) {}
}

}  // namespace natjoin
