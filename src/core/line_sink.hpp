// Where the tool's output lines go: the output file, or any std::ostream.
// A line is handed over whole, with its line feed, so that it is one write.
#pragma once

#include <functional>
#include <ios>
#include <ostream>
#include <string_view>

namespace natjoin {

class LineSink {
public:
    // `line` ends with its line feed. It is handed over in order; a sink with a writer
    // thread may write it after this returns.
    virtual void put_line(std::string_view line) = 0;
    // Runs `job`, which hands lines over to the sink it is given. A sink may run it on
    // a thread of its own beside the caller; its lines still come before any that the
    // caller hands over afterwards. The job must allocate nothing.
    virtual void put_lines_beside(const std::function<void(LineSink&)>& job) { job(*this); }
    // Waits until every job started by put_lines_beside has ended.
    virtual void wait_beside() {}
    // Whether put_lines_beside runs its job on a thread of its own.
    virtual bool runs_beside() const { return false; }

protected:
    ~LineSink() = default;
};

// Writes each line to a stream and flushes it; a stream that fails throws
// std::ios_base::failure rather than dropping lines.
class StreamSink final : public LineSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void put_line(std::string_view line) override {
        if (!out_.write(line.data(), static_cast<std::streamsize>(line.size())).flush())
            throw std::ios_base::failure("the output stream failed");
    }

private:
    std::ostream& out_;
};

}  // namespace natjoin
