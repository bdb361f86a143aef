// The output file as an unbuffered stream buffer: every write the tool makes (one
// whole line) goes to the file at once, and the first failure is kept for the message.
// Tested by tests/file_faults.sh.
#pragma once

#include <cstdio>
#include <streambuf>
#include <string>

namespace natjoin {

class OutputFile : public std::streambuf {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;

    // Creates or empties the file; false when it cannot be opened.
    bool open(const std::string& path);
    // False when closing fails or when any earlier write failed.
    bool close();
    // The reason for the first failure, e.g. "No space left on device".
    std::string error_text() const;

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool failed(int error_number);

    std::FILE* file_ = nullptr;
    int error_ = 0;
};

}  // namespace natjoin
