// The output file: every line is one unbuffered write, and the first failure
// ends the run with a message naming the file. Tested by tests/file_faults.sh.
#pragma once

#include <cstdio>
#include <string>

#include "line_sink.hpp"

namespace natjoin {

class OutputFile final : public LineSink {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates or empties the file; false when it cannot be opened.
    bool open();
    // Throws RunError (status 2) when the line cannot be written whole.
    void put_line(std::string_view line) override;
    // Throws RunError (status 2) when closing fails.
    void close();
    // The message for a failure to open, write or close, e.g. with "No space left on device".
    std::string failure(const char* what) const;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

}  // namespace natjoin
