// POSIX calls that the standard library lacks: mkdtemp for a private temporary
// folder, and umask for the permissions the folder gets when it is published.
#include "system/staging_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "system/signals.hpp"

namespace natjoin {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void file_fault(const std::string& message, int error) {
    throw RunError(exit_file_fault, "natjoin-sql: " + message + ": " +
                                        std::generic_category().message(error != 0 ? error : EIO));
}

constexpr std::string_view staging_prefix = ".natjoin-sql-";
constexpr const char* lock_name = ".lock";
// What a lock file holds once its run has taken the lock: only natjoin-sql writes it.
constexpr std::string_view lock_marker =
    "natjoin-sql: this folder is a run's work in progress; a later run into the same\n"
    "folder removes it once no run holds this file's lock.\n";

// Whether the file open as `fd` holds exactly the marker.
bool holds_marker(int fd) {
    char text[lock_marker.size() + 1];
    std::size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::read(fd, text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(text, got) == lock_marker;
}

// A name that mkdtemp makes from the prefix: six letters or digits after it.
bool staging_name(std::string_view name) {
    if (!name.starts_with(staging_prefix) || name.size() != staging_prefix.size() + 6) return false;
    return std::all_of(name.begin() + staging_prefix.size(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Whether the folder `name` in the folder open as `parent` is a staging folder that no
// run holds: a folder (not a link to one) of this user's with a lock file that can be
// locked now.
bool abandoned(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    const int folder =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    const int lock = ::openat(folder, lock_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (lock < 0) return false;  // no lock file yet: a run that is just starting
    // The marker comes after the lock: a lock file without it is a run's that has not
    // yet locked it, or a user's own.
    const bool free = holds_marker(lock) && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    ::close(lock);
    return free;
}

}  // namespace

void remove_leftover_staging_folders(const std::string& parent) {
    DIR* folder = ::opendir(parent.c_str());
    if (folder == nullptr) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(folder))
        if (staging_name(entry->d_name) && abandoned(::dirfd(folder), entry->d_name))
            leftovers.emplace_back(entry->d_name);
    ::closedir(folder);
    // remove_all removes a symbolic link inside, never what it points to.
    for (const std::string& name : leftovers) {
        std::error_code ignored;
        fs::remove_all(fs::path(parent) / name, ignored);
    }
}

std::string target_folder(const std::string& dir) {
    const fs::path normal = fs::path(dir).lexically_normal();
    bool climbs = false;
    for (const fs::path& part : fs::path(dir)) climbs = climbs || part == "..";
    fs::path path = normal;
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    if (dir.empty() || climbs || path == "." || path == path.root_path())
        throw RunError(exit_file_fault,
                       "natjoin-sql: DIR " + quote_path(dir) +
                           " names no folder that can be made or filled; name a new folder "
                           "or an empty one by its own name, without \"..\"");
    return path.string();
}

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

StagingFolder::StagingFolder(const std::string& dir) : dir_(target_folder(dir)) {
    fs::path parent = fs::path(dir_).parent_path();
    if (parent.empty()) parent = ".";
    remove_leftover_staging_folders(parent.string());
    std::string pattern = (parent / (std::string(staging_prefix) + "XXXXXX")).string();
    errno = 0;
    if (!mkdtemp(pattern.data()))
        file_fault("cannot create a temporary folder beside " + quote_path(dir_), errno);
    path_ = pattern;
    errno = 0;
    lock_ = ::open(file(lock_name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0)
        file_fault("cannot lock a temporary folder beside " + quote_path(dir_), errno);
    errno = 0;
    if (::write(lock_, lock_marker.data(), lock_marker.size()) !=
        static_cast<ssize_t>(lock_marker.size()))
        file_fault("cannot write in a temporary folder beside " + quote_path(dir_), errno);
}

StagingFolder::~StagingFolder() {
    if (!published_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    if (lock_ >= 0) ::close(lock_);
}

void StagingFolder::publish() {
    const mode_t mask = umask(0);
    umask(mask);
    errno = 0;
    if (chmod(path_.c_str(), 0777 & ~mask) != 0)
        file_fault("cannot set the permissions of the folder for " + quote_path(dir_), errno);
    // The lock file goes first; the lock itself is held until the folder is DIR.
    ::unlink(file(lock_name).c_str());
    // A stop signal that came while the last files were written: no DIR.
    throw_if_stopped();
    std::error_code error;
    fs::rename(path_, dir_, error);
    if (error)
        file_fault("cannot rename the finished folder to " + quote_path(dir_), error.value());
    published_ = true;
}

BufferedFile StagingFolder::create(std::string_view name) const {
    return BufferedFile(file(name), shown(name));
}

void StagingFolder::write_whole_file(std::string_view name, std::string_view bytes) const {
    BufferedFile file = create(name);
    file.write(bytes);
    file.close();
}

BufferedFile::BufferedFile(std::string path, std::string shown)
    : path_(std::move(path)), shown_(shown.empty() ? path_ : std::move(shown)) {
    errno = 0;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) fail("create");
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

BufferedFile::~BufferedFile() {
    if (file_) std::fclose(file_);
}

void BufferedFile::fail(const char* what) const {
    file_fault("cannot " + std::string(what) + " " + quote_path(shown_), errno);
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

}  // namespace natjoin
