// The POSIX side of the output: open(2), write(2) or pwrite(2), ftruncate(2), close(2).
#include "system/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "system/signals.hpp"

namespace natjoin {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    id_ = file_id_of(fd_);
    return true;
}

bool OutputFile::empty() {
    if (!regular_) return true;
    while (::ftruncate(fd_, 0) != 0)
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    return true;
}

bool OutputFile::write_line(std::string_view line) noexcept {
    if (failed_) return false;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A regular file is written at the offset of its next byte: its descriptor is
        // in two threads' tables, and write(2) would then lock the file position at
        // every call.
        const ssize_t n =
            regular_ ? ::pwrite(fd_, data, left, static_cast<off_t>(whole_ + (line.size() - left)))
                     : ::write(fd_, data, left);
        // A stop signal ends a write that waits for a pipe or a terminal; the caller
        // tells the stop from a failure.
        if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            failed_ = true;
            // A line cut short would look complete to whoever reads the file.
            if (regular_ && left != line.size())
                while (::ftruncate(fd_, static_cast<off_t>(whole_)) < 0 && errno == EINTR) {}
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    whole_ += line.size();
    return true;
}

RunError OutputFile::write_failure() const { return RunError(exit_file_fault, failure("write")); }

// The writer thread's descriptor table holds the same descriptor number; closing
// it there leaves this thread's copy open.
void OutputFile::close_thread_copy() noexcept {
    if (fd_ >= 0 && ::close(fd_) != 0) copy_error_ = errno;
}

void OutputFile::close() {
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
