// The output file: each line goes out in one write(2) (pwrite(2) at the end of what
// is written, when the file is a regular one), a short write is finished
// with more writes of the same line, and a failed write cuts a regular file back to
// its last whole line. Tested by tests/file_faults.sh and tests/sweeps.
#pragma once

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
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Opens the file for writing, creating it when absent but not yet emptying it;
    // false when it cannot be opened. Throws RunStopped when a stop signal ends the
    // wait for a FIFO's reader.
    bool open();
    // The file opened, as found when it was opened.
    const FileId& id() const { return id_; }
    // Empties the file opened (a regular one; other files have nothing to empty);
    // false when that fails.
    bool empty();
    // Writes `line` whole; false when a write fails, after which nothing more is
    // written. Allocates nothing, so that it can run on a writer thread.
    bool write_line(std::string_view line) noexcept override;
    RunError write_failure() const override;
    void close_thread_copy() noexcept override;
    bool may_block() const override { return !regular_; }
    // Throws RunError (status 2) when closing fails, here or in close_thread_copy.
    void close();
    // The message for a failure to open, write or close, e.g. with "No space left on device".
    std::string failure(const char* what) const;

private:
    bool write_all(std::string_view line) noexcept;
    bool writable_within_grace() noexcept;
    bool give_up(int error, bool cut) noexcept;

    std::string path_;
    int fd_ = -1;
    FileId id_;
    bool regular_ = false;     // a regular file, written by offset and cut back
    std::uint64_t whole_ = 0;  // bytes of the lines written whole
    bool failed_ = false;
    bool nonblocking_ = false;  // set on a pipe once a stop signal came
    // A regular file is never left with a line cut by a second stop signal: that
    // signal ends the process once the run has ended its writes and let go of the file.
    std::optional<SecondStopWaits> whole_lines_;
    int error_ = 0;
    int copy_error_ = 0;  // what closing the writer thread's copy failed with
};

}  // namespace natjoin
