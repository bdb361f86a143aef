// POSIX calls that the standard library lacks: mkdtemp for a private temporary
// folder, and umask for the permissions the folder gets when it is published.
#include "system/staging_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/quote.hpp"
#include "core/run_error.hpp"

namespace natjoin {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void file_fault(const std::string& message, int error) {
    throw RunError(exit_file_fault, "natjoin-sql: " + message + ": " +
                                        std::generic_category().message(error != 0 ? error : EIO));
}

fs::path without_trailing_separator(const std::string& dir) {
    fs::path path(dir);
    while (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

}  // namespace

void check_target_folder(const std::string& dir) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(dir, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error) file_fault("cannot use " + quote_path(dir), error.value());
    if (status.type() != fs::file_type::directory || !fs::is_empty(dir, error) || error)
        throw RunError(exit_file_fault, "natjoin-sql: " + quote_path(dir) +
                                            " exists and is not an empty folder; name a new "
                                            "folder or an empty one");
}

StagingFolder::StagingFolder(const std::string& dir) : dir_(dir) {
    fs::path parent = without_trailing_separator(dir).parent_path();
    if (parent.empty()) parent = ".";
    std::string pattern = (parent / ".natjoin-sql-XXXXXX").string();
    errno = 0;
    if (!mkdtemp(pattern.data()))
        file_fault("cannot create a temporary folder beside " + quote_path(dir), errno);
    path_ = pattern;
}

StagingFolder::~StagingFolder() {
    if (published_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void StagingFolder::publish() {
    const mode_t mask = umask(0);
    umask(mask);
    errno = 0;
    if (chmod(path_.c_str(), 0777 & ~mask) != 0)
        file_fault("cannot set the permissions of " + quote_path(path_), errno);
    std::error_code error;
    fs::rename(path_, without_trailing_separator(dir_), error);
    if (error)
        file_fault("cannot rename the finished folder to " + quote_path(dir_), error.value());
    published_ = true;
}

BufferedFile::BufferedFile(std::string path) : path_(std::move(path)) {
    errno = 0;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) fail("create");
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

BufferedFile::~BufferedFile() {
    if (file_) std::fclose(file_);
}

void BufferedFile::fail(const char* what) const {
    file_fault("cannot " + std::string(what) + " " + quote_path(path_), errno);
}

void BufferedFile::write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
}

void BufferedFile::close() {
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail("write");
}

void write_whole_file(const std::string& path, std::string_view bytes) {
    BufferedFile file(path);
    file.write(bytes);
    file.close();
}

}  // namespace natjoin
