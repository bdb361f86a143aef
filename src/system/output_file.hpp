// The output file: each line goes out in one write(2) (a regular file's at the end of
// what is written), a short write is finished with more writes of the same line, and
// a failed write cuts a regular file back to its last whole line. Tested by
// tests/natjoin/file_faults.sh and tests/natjoin/sweeps.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/line_target.hpp"
#include "system/file_id.hpp"
#include "system/signals.hpp"

namespace natjoin {

class OutputFile final : public LineTarget {
public:
    // `program` begins the messages of a failure.
    OutputFile(std::string_view program, std::string path)
        : program_(program), path_(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Opens the file for writing, creating it when absent but not yet emptying it;
    // false when it cannot be opened. When it is the file that standard output writes
    // (/dev/stdout, or the file that stdout was redirected to), the lines go through
    // standard output's descriptor, after what it holds.
    // Throws RunStopped when a stop signal ends the wait for a FIFO's reader.
    bool open();
    // The file opened, as found when it was opened.
    const FileId& id() const { return id_; }
    // Empties the file opened (a regular one that is not standard output's, which the
    // shell's > has emptied and >> appends to; other files have nothing to empty);
    // false when that fails.
    bool empty();
    // Writes `line` whole; false when a write fails, after which nothing more is
    // written. Allocates nothing, so that it can run on a writer thread.
    bool write_line(std::string_view line) noexcept override;
    RunError write_failure() const override;
    void open_thread_copy() noexcept override;
    void close_thread_copy() noexcept override;
    bool may_block() const override { return !regular_; }
    // A regular file is cut back by what is taken back (after what standard output's
    // file held before the run, which stays).
    bool takes_back() const override { return regular_; }
    bool take_back(std::uint64_t bytes) noexcept override;
    // A pipe, a FIFO or a terminal is then written without blocking, and a write that
    // has to wait does so in poll(2), a second at a time.
    void report_waits_to(RunControl* control) override;
    // Throws RunError (status 2) when closing fails, here or in close_thread_copy.
    void close();
    // The message for a failure to open, write or close, e.g. with "No space left on device".
    std::string failure(const char* what) const;

private:
    void share_stdout();
    bool write_all(std::string_view line) noexcept;
    ssize_t write_some(const char* data, std::size_t size, std::uint64_t at) noexcept;
    bool writable_within_grace() noexcept;
    bool set_nonblocking() noexcept;
    int wait_writable() noexcept;
    int writable_within_a_second() noexcept;
    void restore_flags() noexcept;
    bool give_up(int error, bool cut) noexcept;
    int cut_back() noexcept;

    std::string program_, path_;
    int fd_ = -1;
    FileId id_;
    bool regular_ = false;                   // a regular file, written by offset and cut back
    std::uint64_t whole_ = 0;                // bytes of the lines written whole
    std::optional<std::uint64_t> fd_at_{0};  // the offset of fd_'s open file, when known
    bool shares_stdout_ = false;  // written through a copy of standard output's descriptor
    bool appends_ = false;        // that descriptor appends (>>)
    bool failed_ = false;
    bool nonblocking_ = false;  // set on a pipe once a stop signal came, or for waits_
    int flags_ = -1;            // the descriptor's flags before, when nonblocking_
    RunControl* waits_ = nullptr;
    // A regular file is never left with a line cut by a second stop signal: that
    // signal ends the process once the run has ended its writes and let go of the file.
    std::optional<SecondStopWaits> whole_lines_;
    int error_ = 0;
    int copy_error_ = 0;  // what closing the writer thread's copy failed with
};

}  // namespace natjoin
