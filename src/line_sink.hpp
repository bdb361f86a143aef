// Where the tool's output lines go: the output file, or any std::ostream.
// A line is handed over whole, with its line feed, so that it is one write.
#pragma once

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

// Writes each line to a stream and flushes it.
class StreamSink final : public LineSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void put_line(std::string_view line) override {
        out_.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    }

private:
    std::ostream& out_;
};

}  // namespace natjoin
