// The line sink that the tests write joins and runs to: a stream, flushed after every
// line. Used by the join, evaluate and progress tests and by the fuzz target.
#pragma once

#include <ios>
#include <ostream>
#include <string_view>

#include "core/line_sink.hpp"

namespace natjoin {

// A stream that fails throws std::ios_base::failure rather than dropping lines.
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
