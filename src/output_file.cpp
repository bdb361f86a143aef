// Writes go straight to the file, without a buffer of their own, so that each
// line is one write and the file holds every complete line at any moment.
#include "output_file.hpp"

#include <cerrno>
#include <system_error>

namespace natjoin {

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

bool OutputFile::open(const std::string& path) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return failed(errno);
    if (std::setvbuf(file_, nullptr, _IONBF, 0) != 0) return failed(errno);
    return true;
}

bool OutputFile::close() {
    if (!file_) return error_ == 0;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) failed(errno);
    return error_ == 0;
}

std::string OutputFile::error_text() const {
    return std::generic_category().message(error_ != 0 ? error_ : EIO);
}

std::streamsize OutputFile::xsputn(const char* data, std::streamsize size) {
    if (!file_ || error_ != 0) return 0;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(size), file_);
    if (written != static_cast<std::size_t>(size)) failed(errno);
    return static_cast<std::streamsize>(written);
}

OutputFile::int_type OutputFile::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int OutputFile::sync() {
    if (!file_ || error_ != 0) return -1;
    errno = 0;
    if (std::fflush(file_) == 0) return 0;
    failed(errno);
    return -1;
}

bool OutputFile::failed(int error_number) {
    if (error_ == 0) error_ = error_number != 0 ? error_number : EIO;
    return false;
}

}  // namespace natjoin
