// isatty, fstat/stat, ioctl(TIOCGWINSZ), tcgetpgrp and write(2) on descriptor 2.
#include "system/terminal.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

void StderrTerminal::show(std::string_view bytes) {
    if (broken_) return;
    // A terminal that is not the controlling one has no foreground job to ask about.
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    if (foreground != -1 && foreground != ::getpgrp()) return;
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace natjoin
