// The input of natjoin-sql, read in chunks and split into lines by natjoin's own
// rules (take_line, the byte order mark), so that only the current line is held; each
// read ticks the run's control. Tested in tests/sql/sql_test.cpp and tests/sql/cleanup.py.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/run_control.hpp"
#include "system/input_file.hpp"

namespace natjoin {

class ChunkedLines {
public:
    // Reads `input` (any readable file, a pipe included) `chunk_size` bytes at a time,
    // and ticks `control` with the bytes of each read, as natjoin's reading does: the
    // tick throws the stop. A null control hears nothing.
    ChunkedLines(InputFile& input, RunControl* control, std::size_t chunk_size = 1 << 16);

    // As LineReader::next; `line` stays valid until the next call. A read error throws
    // RunError with status 2.
    bool next(std::string_view& line);
    std::size_t number() const { return number_; }

private:
    bool read_chunk();

    InputFile& input_;
    RunControl* control_;
    std::size_t chunk_size_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins in buffer_
    std::size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
    bool at_end_ = false;
    bool started_ = false;
    std::size_t number_ = 0;
};

}  // namespace natjoin
