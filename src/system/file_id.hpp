// Which file a descriptor or a path leads to: its device and inode. Two names for one
// file, through any path, hard link or symbolic link, have the same FileId.
#pragma once

#include <cstdint>
#include <string>

namespace natjoin {

struct FileId {
    std::uint64_t device = 0, inode = 0;
    bool known = false;    // false when it could not be found out
    bool regular = false;  // a regular file: not a pipe, a terminal or another device
    bool same_as(const FileId& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

FileId file_id_of(int fd);
FileId file_id_of(const std::string& path);

}  // namespace natjoin
