// The file is unbuffered, so each line goes out in the one write that hands it
// over and the file holds every complete line at any moment of the run.
#include "output_file.hpp"

#include <cerrno>
#include <system_error>

#include "quote.hpp"
#include "run_error.hpp"

namespace natjoin {

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

bool OutputFile::open() {
    errno = 0;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ && std::setvbuf(file_, nullptr, _IONBF, 0) == 0) return true;
    error_ = errno;
    return false;
}

void OutputFile::put_line(std::string_view line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) return;
    error_ = errno;
    throw RunError(exit_file_fault, failure("write"));
}

void OutputFile::close() {
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (closed) return;
    error_ = errno;
    throw RunError(exit_file_fault, failure("write"));
}

std::string OutputFile::failure(const char* what) const {
    return "natjoin: cannot " + std::string(what) + " output " + quote_path(path_) + ": " +
           std::generic_category().message(error_ != 0 ? error_ : EIO);
}

}  // namespace natjoin
