// The files and folders of natjoin-sql: the target folder check, the temporary folder
// beside it that becomes it by one rename, and the buffered files written there.
// Every failure is a RunError with status 2. Tested by tests/sql/usage.sh.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "system/signals.hpp"

namespace natjoin {

// DIR as the folder's own path: "emp/.", "./emp/" and "emp//" are "emp". Throws
// RunError (status 2) for a DIR that names no folder that a rename can make: "", ".",
// "/", or one with a ".." part, whose meaning a symbolic link on the way would change.
std::string target_folder(const std::string& dir);

// Throws unless `dir` does not exist or is an empty folder.
void check_target_folder(const std::string& dir);

// A file written through a buffer; the first failure throws, naming the file as
// `shown` (its path, unless told otherwise).
class BufferedFile {
public:
    explicit BufferedFile(std::string path, std::string shown = "");
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();

    void write(std::string_view bytes);
    void close();

private:
    [[noreturn]] void fail(const char* what) const;

    std::string path_, shown_;
    std::FILE* file_ = nullptr;
};

// A new folder beside `dir` (as `target_folder` gives it), named ".natjoin-sql-" and
// six letters or digits, removed with its files when this object is destroyed unless
// `publish` has renamed it to `dir`. Its files are named in messages as in `dir`,
// never by the hidden folder. While it lives, it holds an flock on its file ".lock",
// which holds natjoin-sql's marker once the lock is taken: a folder of that name whose
// lock file holds the marker and whose lock nobody holds was left by a run that was
// killed, and the next run into the same parent removes it (only folders of that exact
// name pattern, owned by the same user, never following a symbolic link). A folder
// that a run has only begun to make, or a user's own of that name, has no marker. A
// second stop signal while it lives ends the process only once it is removed.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& dir);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    // Creates the file `name` in the folder.
    BufferedFile create(std::string_view name) const;
    void write_whole_file(std::string_view name, std::string_view bytes) const;
    // Gives the folder the permissions of a new folder and renames it to `dir`.
    void publish();

private:
    SecondStopWaits removed_first_;  // gone after the destructor's body
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::string shown(std::string_view name) const { return dir_ + "/" + std::string(name); }

    std::string dir_, path_;
    int lock_ = -1;
    bool published_ = false;
};

// Removes the leftover staging folders in `parent`, as described above.
void remove_leftover_staging_folders(const std::string& parent);

}  // namespace natjoin
