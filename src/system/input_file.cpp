// open(2), fstat(2), poll(2) and read(2) on the input.
#include "system/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/quote.hpp"
#include "system/signals.hpp"

namespace natjoin {

InputFile::InputFile(std::string_view program, std::string path)
    : program_(program), path_(std::move(path)) {
    std::error_code ignored;
    // Opening a FIFO waits for its writer; a stop signal ends the wait as the stop.
    if (!std::filesystem::is_directory(path_, ignored)) {
        for (;;) {
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ >= 0 || errno != EINTR) break;
            throw_if_stopped();
        }
    }
    if (fd_ >= 0) id_ = file_id_of(fd_);
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RunError InputFile::not_found() {
    return RunError(exit_file_fault, "Sorry, cannot find the specified file");
}

void InputFile::read_failed() const {
    throw RunError(exit_file_fault, program_ + ": cannot read input " + quote_path(path_) + ": " +
                                        std::generic_category().message(errno ? errno : EIO));
}

std::size_t InputFile::read_some(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) read_failed();
        // A stop signal ends a read that waits for a pipe; after a read that returns
        // bytes, the caller's run control looks for one as it counts them.
        throw_if_stopped();
    }
}

// Waits until a read would find bytes, the end or a fault, telling `control` at each
// second that passes meanwhile. The stop signals are blocked from the look at the stop
// flag until ppoll(2) lets them in, so that one that comes just before the wait ends
// it as surely as one that comes during it. A read that finds bytes at once, as it
// mostly does, costs one poll(2) more and nothing else.
void InputFile::wait_readable(RunControl& control) const {
    pollfd input{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&input, 1, 0) != 0) return;
    sigset_t unblocked;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &unblocked);
    const StopSignalsBlocked blocked;
    for (;;) {
        throw_if_stopped();
        const timespec second{.tv_sec = 1, .tv_nsec = 0};
        const int ready = ::ppoll(&input, 1, &second, &unblocked);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
        if (ready == 0) control.waiting();
    }
}

// Reads straight into the buffer that the tables then point into. Room for a regular
// file is taken first, whole, with one byte to spare for the read that finds the end;
// it is then filled a piece of tick_bytes at a time, each piece zeroed and read in
// turn, so that the tick after each piece sees a stop soon in an input of any size
// (zeroing and reading a gigabyte at once took over a second).
std::shared_ptr<const std::string> InputFile::read_whole(RunControl& control) {
    auto bytes = std::make_shared<std::string>();
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    const bool sized = regular && st.st_size > 0;
    if (sized) control.expect(static_cast<std::size_t>(st.st_size));
    // What a failed allocation has to tell: the size it was for.
    bytes_read_ = sized ? static_cast<std::size_t>(st.st_size) : 0;
    const std::size_t room = sized ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16;
    bytes->reserve(room);
    std::size_t size = 0;
    for (;;) {
        bytes_read_ = std::max(bytes_read_, size);
        if (size == bytes->size())
            bytes->resize(size < room ? std::min(room, size + RunControl::tick_bytes) : 2 * size);
        // A regular file never keeps a read waiting.
        if (!regular) wait_readable(control);
        const std::size_t n = read_some(bytes->data() + size, bytes->size() - size);
        if (n == 0) break;
        size += n;
        control.tick(n);
    }
    bytes->resize(size);
    return bytes;
}

}  // namespace natjoin
