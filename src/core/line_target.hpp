// Where complete lines are written, one call per line: the output file is one. The
// writer thread (output/writer_thread.hpp) writes to a LineTarget from its own thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_control.hpp"
#include "core/run_error.hpp"

namespace natjoin {

class LineTarget {
public:
    // Writes `line` whole; false when it failed, and then for every later line.
    // Allocates nothing, so that it may run on a thread that must not.
    virtual bool write_line(std::string_view line) noexcept = 0;
    // The error that a failed write_line is reported as.
    virtual RunError write_failure() const = 0;
    // Whether a write may wait for a reader without end (a pipe, a FIFO, a terminal).
    virtual bool may_block() const { return false; }
    // The writes that follow are made on the run's own thread: while one waits for its
    // reader, `control` hears about once a second that the run waits (null: nobody).
    virtual void report_waits_to(RunControl*) {}
    // Called on the writer thread as it starts, when it has a descriptor table of its
    // own: the target may open itself there anew, for that thread's writes alone.
    virtual void open_thread_copy() noexcept {}
    // Called on the writer thread as it ends, when it has a descriptor table of its
    // own: closes the thread's copies of the target's descriptor, keeping any error
    // for the target's own close to report.
    virtual void close_thread_copy() noexcept {}
    // Whether the last bytes written can be taken back (a regular file can be cut).
    virtual bool takes_back() const { return false; }
    // Takes back the last `bytes` bytes written, with no write in flight: the target
    // then ends, and goes on, where it ended before them. False when that failed, the
    // failure then kept for write_failure.
    virtual bool take_back(std::uint64_t /*bytes*/) noexcept { return false; }

protected:
    ~LineTarget() = default;
};

}  // namespace natjoin
