// The files and folders of natjoin-sql: the target folder check, the temporary folder
// beside it that becomes it by one rename, and the buffered files written there.
// Every failure is a RunError with status 2. Tested by tests/sql/usage.sh.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace natjoin {

// Throws unless `dir` does not exist or is an empty folder.
void check_target_folder(const std::string& dir);

// A new folder beside `dir`, removed with its files when this object is destroyed
// unless `publish` has renamed it to `dir`.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& dir);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Gives the folder the permissions of a new folder and renames it to `dir`.
    void publish();

private:
    std::string dir_, path_;
    bool published_ = false;
};

// A file written through a buffer; the first failure throws.
class BufferedFile {
public:
    explicit BufferedFile(std::string path);
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();

    void write(std::string_view bytes);
    void close();

private:
    [[noreturn]] void fail(const char* what) const;

    std::string path_;
    std::FILE* file_ = nullptr;
};

void write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace natjoin
