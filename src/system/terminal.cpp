// isatty, fstat/stat, ioctl(TIOCGWINSZ) and tcgetpgrp on descriptor 2; open(2),
// poll(2) and write(2) on a description of the same terminal.
#include "system/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace natjoin {
namespace {

bool same_file_or_terminal(const struct stat& a, const struct stat& b) {
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// A path may name the terminal as itself, through a link such as /dev/stderr, or
// as /dev/tty, the controlling terminal.
bool names_terminal(const char* path, const struct stat& terminal) {
    struct stat file, controlling;
    if (::stat(path, &file) != 0) return false;
    if (same_file_or_terminal(file, terminal)) return true;
    return S_ISCHR(file.st_mode) && ::stat("/dev/tty", &controlling) == 0 &&
           same_file_or_terminal(file, controlling);
}

}  // namespace

bool stderr_is_own_terminal(const char* input_path, const char* output_path) {
    struct stat terminal;
    if (!::isatty(STDERR_FILENO) || ::fstat(STDERR_FILENO, &terminal) != 0) return false;
    return !names_terminal(input_path, terminal) && !names_terminal(output_path, terminal);
}

std::size_t StderrTerminal::width() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

StderrTerminal::~StderrTerminal() {
    if (own_) ::close(fd_);
}

// Descriptor 2's file description is shared with the shell and every other program on
// the terminal, so it is not made non-blocking: the terminal is opened again, and the
// new description alone is. Where it cannot be, descriptor 2 is written when poll(2)
// says that the terminal takes bytes (a stopped one never does).
void StderrTerminal::open_own() {
    fd_ = STDERR_FILENO;
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat mine, shared;
    if (::isatty(fd) && ::fstat(fd, &mine) == 0 && ::fstat(STDERR_FILENO, &shared) == 0 &&
        same_file_or_terminal(mine, shared)) {
        fd_ = fd;
        own_ = true;
    } else {
        ::close(fd);
    }
}

// The bytes that the terminal took now, without waiting: one write(2), as a terminal
// takes all that it has room for in one.
std::size_t StderrTerminal::send(std::string_view bytes) {
    pollfd terminal{.fd = fd_, .events = POLLOUT, .revents = 0};
    if (::poll(&terminal, 1, 0) != 1) return 0;
    if ((terminal.revents & POLLOUT) == 0) {
        if ((terminal.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) broken_ = true;
        return 0;
    }
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broken_ = true;
    return 0;
}

void StderrTerminal::show(std::string_view bytes) {
    if (broken_) return;
    // A terminal that is not the controlling one has no foreground job to ask about.
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    if (foreground != -1 && foreground != ::getpgrp()) return;
    if (fd_ < 0) open_own();
    if (rest_size_ > 0) {
        const std::size_t sent = send({rest_, rest_size_});
        rest_size_ -= sent;
        std::memmove(rest_, rest_ + sent, rest_size_);
        if (rest_size_ > 0) return;
    }
    const std::size_t sent = send(bytes);
    if (sent == 0 || sent == bytes.size()) return;
    rest_size_ = std::min(bytes.size() - sent, sizeof rest_);
    std::memcpy(rest_, bytes.data() + sent, rest_size_);
}

}  // namespace natjoin
