// Where the tool's output lines go: the output file, or any std::ostream.
// A line is handed over whole, with its line feed, so that it is one write.
#pragma once

#include <ios>
#include <ostream>
#include <string_view>

namespace natjoin {

class LineSink {
public:
    // `line` ends with its line feed; it reaches its destination before this returns.
    virtual void put_line(std::string_view line) = 0;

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
