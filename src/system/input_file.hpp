// The input file of both commands: opened by path, then read whole (natjoin) or in
// pieces (natjoin-sql), with the one specified message for an input that cannot be
// opened. Tested by tests/system/input_file_test.cpp, tests/natjoin/file_faults.sh
// and tests/sql/usage.sh.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/run_control.hpp"
#include "core/run_error.hpp"
#include "system/file_id.hpp"

namespace natjoin {

class InputFile {
public:
    // Opens `path` for reading; a directory is not opened. `program` begins the
    // messages of a failed read. Throws RunStopped when a stop signal ends the wait
    // for a FIFO's writer.
    InputFile(std::string_view program, std::string path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    bool is_open() const { return fd_ >= 0; }
    // The file opened, as found when it was opened.
    const FileId& id() const { return id_; }
    const std::string& path() const { return path_; }
    // "Sorry, cannot find the specified file", status 2: the input cannot be opened.
    static RunError not_found();

    // Every byte up to the end, a regular file into room taken for it whole; `control`
    // counts the bytes, ticked at least every RunControl::tick_bytes, learns their
    // total when it is known, and hears about once a second while the input keeps it
    // waiting. A failed read throws RunError (status 2).
    std::shared_ptr<const std::string> read_whole(RunControl& control);
    // Up to `size` bytes into `data`; 0 at the end. A failed read throws as read_whole,
    // one that a stop signal interrupts throws RunStopped.
    std::size_t read_some(char* data, std::size_t size);
    void close();
    // The bytes that read_whole has read so far.
    std::size_t bytes_read() const { return bytes_read_; }

private:
    [[noreturn]] void read_failed() const;
    void wait_readable(RunControl& control) const;

    std::string program_, path_;
    int fd_ = -1;
    FileId id_;
    std::size_t bytes_read_ = 0;
};

}  // namespace natjoin
