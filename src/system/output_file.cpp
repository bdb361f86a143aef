// The POSIX side of the output: open(2), write(2), lseek(2), poll(2) and ppoll(2),
// fcntl(2), ftruncate(2), close(2), and /proc/thread-self/fd on Linux.
#include "system/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "system/signals.hpp"

namespace natjoin {
namespace {

// The output opened anew in the writer thread's own descriptor table, under the
// output's descriptor number there: which output it is, and the offset that the
// thread's next write lands at (unknown at first).
struct ThreadCopy {
    const OutputFile* file = nullptr;
    std::optional<std::uint64_t> at;
};
thread_local ThreadCopy thread_copy;

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ < 0) return;
    restore_flags();
    ::close(fd_);
}

bool OutputFile::open() {
    // Opening a FIFO waits for its reader; a stop signal ends the wait as the stop.
    for (;;) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EINTR) break;
        throw_if_stopped();
    }
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_) whole_lines_.emplace();
    id_ = file_id_of(fd_);
    if (fd_ != STDOUT_FILENO && id_.same_as(file_id_of(STDOUT_FILENO))) share_stdout();
    return true;
}

// A second open of the file that standard output writes has an offset of its own, so
// a message would land over the first lines. Standard output's own descriptor (a
// copy of it) keeps one offset for both, and what it already holds stays.
void OutputFile::share_stdout() {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    ::close(fd_);
    fd_ = fd;
    shares_stdout_ = true;
    appends_ = (flags & O_APPEND) != 0;
    if (!regular_) return;
    struct stat st {};
    const off_t at =
        appends_ ? (::fstat(fd_, &st) == 0 ? st.st_size : 0) : ::lseek(fd_, 0, SEEK_CUR);
    whole_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

bool OutputFile::empty() {
    if (!regular_ || shares_stdout_) return true;
    while (::ftruncate(fd_, 0) != 0)
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    return true;
}

// A pipe, a FIFO or a terminal gets no new line after a stop; the line in flight
// there gets what is left of stop_grace.
bool OutputFile::write_line(std::string_view line) noexcept {
    if (failed_) return false;
    if (!regular_ && stop_signal() != 0) return give_up(EINTR, false);
    return write_all(line);
}

bool OutputFile::write_all(std::string_view line) noexcept {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write_some(data, left, whole_ + (line.size() - left));
        const int error = n < 0 ? errno : 0;
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
        } else if (n == 0 || (error != EINTR && error != EAGAIN)) {
            return give_up(n < 0 ? error : EIO, left != line.size());
        }
        if (left == 0 || regular_) continue;
        // A stop signal cuts a write to a pipe short (EINTR, or a short count); what is
        // left of the line then has until the end of stop_grace.
        if (stop_signal() != 0) {
            if (!writable_within_grace()) return give_up(EINTR, false);
        } else if (error == EAGAIN) {
            const int failed = wait_writable();
            if (failed != 0) return give_up(failed, false);
        }
    }
    whole_ += line.size();
    return true;
}

// Every write is a write(2), at the offset of the open file that the thread writes.
// A regular file's is moved to `at` first when it is elsewhere: after a line that the
// other open file wrote (the writer thread's, or the run's on its own thread) or a
// cut. Standard output's is shared with whoever gave it, and is written where it is.
ssize_t OutputFile::write_some(const char* data, std::size_t size, std::uint64_t at) noexcept {
    std::optional<std::uint64_t>& where = thread_copy.file == this ? thread_copy.at : fd_at_;
    if (regular_ && !shares_stdout_ && where != at) {
        if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return -1;
        where = at;
    }
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0 && where) *where += static_cast<std::uint64_t>(n);
    return n;
}

// Waits until the pipe takes bytes without blocking, for what is left of stop_grace.
bool OutputFile::writable_within_grace() noexcept {
    if (!set_nonblocking()) return false;  // a write might block for ever
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop_grace_left());
        if (left.count() <= 0) return false;
        pollfd out{.fd = fd_, .events = POLLOUT, .revents = 0};
        const int ready = ::poll(&out, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool OutputFile::set_nonblocking() noexcept {
    if (nonblocking_) return true;
    const int flags = ::fcntl(fd_, F_GETFL);
    nonblocking_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
    if (nonblocking_) flags_ = flags;
    return nonblocking_;
}

// The descriptor may be shared with other processes (standard output's, a terminal),
// which expect it as they left it.
void OutputFile::restore_flags() noexcept {
    if (nonblocking_ && flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
    nonblocking_ = false;
}

void OutputFile::report_waits_to(RunControl* control) {
    waits_ = control;
    if (waits_ != nullptr && !regular_ && fd_ >= 0) set_nonblocking();
}

// Waits until the pipe takes bytes again or a stop signal comes (the caller then looks
// at the stop), telling waits_ at each second that passes meanwhile. 0, or the error
// of ppoll(2).
int OutputFile::wait_writable() noexcept {
    for (;;) {
        const int waited = writable_within_a_second();
        if (waited != ETIMEDOUT) return waited;
        if (waits_ != nullptr) waits_->waiting();
    }
}

// As in InputFile::wait_readable, the stop signals are blocked from the look at the
// stop flag until ppoll(2) lets them in, so that one that came just before the wait
// ends it. They are let in again before waits_ hears of the second, so that a draw
// that blocks (a terminal stopped with Ctrl-S) does not hold a stop back.
int OutputFile::writable_within_a_second() noexcept {
    pollfd out{.fd = fd_, .events = POLLOUT, .revents = 0};
    sigset_t unblocked;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &unblocked);
    const StopSignalsBlocked blocked;
    for (;;) {
        if (stop_signal() != 0) return 0;
        const timespec second{.tv_sec = 1, .tv_nsec = 0};
        const int ready = ::ppoll(&out, 1, &second, &unblocked);
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

bool OutputFile::give_up(int error, bool cut) noexcept {
    error_ = error;
    failed_ = true;
    // A line cut short would look complete to whoever reads the file.
    if (regular_ && cut) cut_back();
    return false;
}

// 0, or what cutting the file failed with.
int OutputFile::cut_back() noexcept {
    int cut = 0;
    do cut = ::ftruncate(fd_, static_cast<off_t>(whole_));
    while (cut < 0 && errno == EINTR);
    const int error = cut < 0 ? errno : 0;
    // A message that follows through standard output then starts at the cut.
    if (shares_stdout_ && !appends_) ::lseek(fd_, static_cast<off_t>(whole_), SEEK_SET);
    return error;
}

// After a failed write the file was cut to its last whole line, and that failure is
// the one to report.
bool OutputFile::take_back(std::uint64_t bytes) noexcept {
    if (failed_ || !regular_ || bytes > whole_) return false;
    whole_ -= bytes;
    const int error = cut_back();
    if (error == 0) return true;
    error_ = error;
    failed_ = true;
    return false;
}

RunError OutputFile::write_failure() const { return RunError(exit_file_fault, failure("write")); }

// An open file in two descriptor tables is written at a cost: write(2) takes the lock
// of its offset at every call (and pwrite(2) has a cost of its own; measured by
// bench/floor_writes.py, one line per call: 2.6-3.1% and 1.4-1.7% of the run more
// than write(2) on an open file in one table). So the writer thread opens the file
// anew in its own table, through its descriptor: the same file whatever its path
// names now, and never with more access than the descriptor gives. The new open file
// takes the descriptor's number in that table, in place of the copy there, so that
// each thread writes fd_. Without /proc, or when that fails, the thread writes its
// copy of the descriptor.
void OutputFile::open_thread_copy() noexcept {
    if (!regular_ || shares_stdout_ || fd_ < 0 || thread_copy.file != nullptr) return;
    // Formed without stdio, which would give the thread a malloc arena of its own.
    char path[48] = "/proc/thread-self/fd/";
    const std::size_t prefix = std::strlen(path);
    *std::to_chars(path + prefix, path + sizeof path - 1, fd_).ptr = '\0';
    int fd = -1;
    do fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    const bool placed = file_id_of(fd).same_as(id_) && ::dup3(fd, fd_, O_CLOEXEC) == fd_;
    ::close(fd);
    if (placed) thread_copy = {this, std::nullopt};
}

// The writer thread's descriptor table holds the same descriptor number; closing
// it there leaves this thread's copy open.
void OutputFile::close_thread_copy() noexcept {
    if (fd_ >= 0 && ::close(fd_) != 0) copy_error_ = errno;
    thread_copy = {};
}

void OutputFile::close() {
    restore_flags();
    const int fd = fd_;
    fd_ = -1;
    // close(2) is not retried on EINTR: on Linux the descriptor is released anyway.
    // The writer thread's copy was closed first, and an error there was the first.
    const bool closed = ::close(fd) == 0;
    if (closed && copy_error_ == 0) return;
    error_ = copy_error_ != 0 ? copy_error_ : errno;
    throw RunError(exit_file_fault, failure("write"));
}

std::string OutputFile::failure(const char* what) const {
    return program_ + ": cannot " + std::string(what) + " output " + quote_path(path_) + ": " +
           std::generic_category().message(error_ != 0 ? error_ : EIO);
}

}  // namespace natjoin
