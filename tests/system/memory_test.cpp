// The memory a run may still take: the cgroup limits found through fake /proc and
// cgroup folders (v1 and v2, nested, and none), and the least of the limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "system/memory.hpp"
#include "temp_folder.hpp"

namespace natjoin {
namespace {

namespace fs = std::filesystem;
// Stands for no limit: the expected cgroup limit when none is found, and the expected available
// memory when nothing bounds it.
constexpr std::uint64_t none = MemoryFigures::none;

// The path must be absolute, as on a real system, because fake_root cuts off its first character.
struct FakeFile {
    std::string path, text;
};

// A folder `name` in `folder`, laid out like / with `files` in it.
std::string fake_root(const testing_views::TempFolder& folder, const std::string& name,
                      const std::vector<FakeFile>& files) {
    const fs::path root = folder.path() / name;
    for (const FakeFile& file : files) {
        // Without its leading slash the path is relative, so "/proc/meminfo" lands in
        // root/proc/meminfo. Joined with the slash, an absolute path would replace root and point
        // at the real /proc or /sys.
        const fs::path path = root / file.path.substr(1);
        // An ofstream creates no folders, and files of one case may share a parent, which
        // create_directories accepts.
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // anything reads it.
        std::ofstream(path) << file.text;
    }
    // With an empty list of files nothing is created, and the path returned names a folder that
    // does not exist.
    return root.string();
}

// In v1 each controller has its own mount, so the memory one has to be picked out from the tmpfs
// and cpu lines before it.
const std::string v1_mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// The optional field shared:4 before the lone dash is absent from the other mount tables, so the
// file system type has no fixed column.
const std::string v2_mounts =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// A container that sees the host's hierarchy from its own cgroup's folder on: the
// mount's root is that folder.
const std::string v2_container_mounts =
    "30 23 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n";

struct LimitCase {
    std::string why;
    std::vector<FakeFile> files;
    std::uint64_t limit;
};

TEST(Memory, CgroupLimitIsTheLeastOnThePath) {
    const std::string v1 = "/sys/fs/cgroup/memory";
    // 9223372036854771712 is how v1 shows no limit: 2^63 - 1 rounded down to a 4096-byte page.
    // Beside 1073741824 it loses as the larger, but alone it must give none, not the number
    // itself.
    const std::vector<LimitCase> cases = {
        {"v1, a limit on the process's own cgroup",
         {{"/proc/self/cgroup", "4:memory:/jobs/a\n1:cpu:/\n"},
          {"/proc/self/mountinfo", v1_mounts},
          {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "/jobs/a/memory.limit_in_bytes", "1073741824\n"}},
         1073741824},
        {"v1, a smaller limit on a parent",
         {{"/proc/self/cgroup", "4:cpuacct,memory:/jobs/a\n"},
          {"/proc/self/mountinfo",
           "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpuacct,memory\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "500000000\n"},
          {v1 + "/jobs/a/memory.limit_in_bytes", "1073741824\n"}},
         500000000},
        {"v1, no limit anywhere",
         {{"/proc/self/cgroup", "4:memory:/\n"},
          {"/proc/self/mountinfo", v1_mounts},
          {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}},
         none},
        {"v2, max on the leaf, a limit above it",
         {{"/proc/self/cgroup", "0::/user.slice/session.scope\n"},
          {"/proc/self/mountinfo", v2_mounts},
          {"/sys/fs/cgroup/user.slice/memory.max", "2147483648\n"},
          {"/sys/fs/cgroup/user.slice/session.scope/memory.max", "max\n"}},
         2147483648},
        {"v2 in a container: the cgroup's folder is the mount's root",
         {{"/proc/self/cgroup", "0::/docker/abc\n"},
          {"/proc/self/mountinfo", v2_container_mounts},
          {"/sys/fs/cgroup/memory.max", "300000000\n"}},
         300000000},
        {"v2, the memory controller not mounted", {{"/proc/self/cgroup", "0::/a\n"}}, none},
        {"no cgroup file at all", {}, none},
    };
    const testing_views::TempFolder folder("memory_test");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // The case's index names its root, so files of one case cannot show up in another, which
        // matters for the last ones, where files are missing on purpose.
        const std::string root = fake_root(folder, std::to_string(k), cases[k].files);
        EXPECT_EQ(read_memory_figures(root).cgroup_limit, cases[k].limit) << cases[k].why;
    }
}

TEST(Memory, PhysicalMemoryAndUseComeFromProc) {
    const testing_views::TempFolder folder("memory_test");
    const std::string root =
        fake_root(folder, "proc",
                  {{"/proc/meminfo", "MemTotal:       1000 kB\nMemFree:         10 kB\n"},
                   {"/proc/self/statm", "300 20 5 1 0 40 0\n"}});
    const MemoryFigures figures = read_memory_figures(root);
    // The kB of meminfo are units of 1024 bytes: 1000 * 1024 = 1024000.
    EXPECT_EQ(figures.physical, 1024000u);
    // statm counts pages, whose size depends on the machine, so it is worked out from the 300
    // pages of virtual size. With 4096-byte pages, 1228800 / 300 = 4096, and 20 resident pages
    // make 81920.
    const std::uint64_t page = figures.virtual_size / 300;
    // If both sizes came back as 0, the comparison below would hold as 0 == 0; this check rules
    // that out.
    EXPECT_GT(page, 0u);
    EXPECT_EQ(figures.resident, 20 * page);
}

TEST(Memory, AvailableIsTheLeastRoomLeft) {
    struct Case {
        std::string why;
        MemoryFigures figures;
        std::uint64_t available;
    };
    // Fields left out keep their defaults, which must not act as bounds. Physical memory gives
    // 1000 * 80% - 300 = 500; the address space gives 6000 - 5000 = 1000, below the 79700 left of
    // physical memory. In the last case 4000 - 5000 would wrap round in unsigned arithmetic, so 0
    // is expected.
    const std::vector<Case> cases = {
        {"nothing known: no bound", {}, none},
        {"80% of physical memory less the resident size",
         {.physical = 1000, .virtual_size = 5000, .resident = 300},
         500},
        {"the address-space limit less the virtual size",
         {.address_space_limit = 6000, .physical = 100000, .virtual_size = 5000, .resident = 300},
         1000},
        {"the cgroup's limit less the resident size",
         {.cgroup_limit = 700, .physical = 100000, .resident = 300},
         400},
        {"past a limit already: none left",
         {.address_space_limit = 4000, .physical = 100000, .virtual_size = 5000},
         0},
    };
    for (const Case& c : cases) EXPECT_EQ(available_memory(c.figures), c.available) << c.why;
}

}  // namespace
}  // namespace natjoin
