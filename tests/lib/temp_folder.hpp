// A folder of the test's own under the temporary folder (mkdtemp: a new name on every
// run, so that two builds' tests running at once never share a file), removed with
// everything in it when the object is destroyed. Used by system/memory_test.cpp,
// system/input_file_test.cpp and sql/sql_test.cpp.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace natjoin::testing_views {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = ::testing::TempDir() + prefix + ".XXXXXX";
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp " << pattern << " failed";
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace natjoin::testing_views
