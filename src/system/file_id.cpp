// fstat(2) and stat(2): which file a descriptor or a path leads to.
#include "system/file_id.hpp"

#include <sys/stat.h>

namespace natjoin {

namespace {

FileId id_from(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true,
            S_ISREG(st.st_mode)};
}

}  // namespace

FileId file_id_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? id_from(st) : FileId{};
}

FileId file_id_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? id_from(st) : FileId{};
}

}  // namespace natjoin
