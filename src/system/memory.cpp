// getrlimit(2), sysconf(3) and the files of /proc and the cgroup file systems.
#include "system/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace natjoin {
namespace {

// Gathers the process's memory limits and present use from getrlimit, sysconf and text files under
// `root`, then reduces them to one count of bytes. read_memory_figures fills a MemoryFigures in
// which a figure that cannot be had keeps its default, `none` for a limit and 0 for a use, so a
// failed read never narrows the answer. available_memory is arithmetic on those figures alone, so
// it also works on figures made by hand.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    // A missing or empty file inserts nothing, which fails `text` but leaves its string empty, so
    // callers see both as no text.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> fields_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// A limit file's figure: "max" (v2) and v1's page-rounded 2^63 mean none.
std::uint64_t limit_in(const std::string& path) {
    std::istringstream in(read_file(path));
    std::uint64_t value = 0;
    // A missing file fails the extraction just as "max" does.
    if (!(in >> value) || value >= (std::uint64_t{1} << 62)) return MemoryFigures::none;
    return value;
}

bool has_option(std::string_view options, std::string_view option) {
    for (std::size_t start = 0; start <= options.size();) {
        // Clipping npos to the size ends the loop after the last option; npos + 1 would wrap to 0
        // and start over.
        const std::size_t comma = std::min(options.find(',', start), options.size());
        if (options.substr(start, comma - start) == option) return true;
        start = comma + 1;
    }
    return false;
}

struct CgroupFolder {
    std::string mount, folder;  // the hierarchy's mount point, and the cgroup's folder in it
};

// Where the cgroup at `path` lies in the file system: under the mount of the memory
// hierarchy (cgroup2, or a v1 cgroup mount with the memory option) whose root the
// path lies under.
CgroupFolder cgroup_folder(const std::string& mountinfo, bool v2, const std::string& path) {
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = fields_of(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        // A varying number of optional fields precedes the "-", so the type and options are
        // counted from it; the size checks cover f[4] and dash[3].
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string& type = dash[1];
        if (v2 ? type != "cgroup2" : type != "cgroup" || !has_option(dash[3], "memory")) continue;
        const std::string& mount_root = f[3];
        if (mount_root == "/") return {f[4], f[4] + path};
        // With root /a and mount point /m, the path /a/b gives /m/b.
        if (path.starts_with(mount_root)) return {f[4], f[4] + path.substr(mount_root.size())};
    }
    return {};
}

// The smallest memory limit from the process's cgroup up to its hierarchy's root.
std::uint64_t cgroup_limit(const std::string& root) {
    std::istringstream lines(read_file(root + "/proc/self/cgroup"));
    const std::string mountinfo = read_file(root + "/proc/self/mountinfo");
    std::uint64_t limit = MemoryFigures::none;
    for (std::string line; std::getline(lines, line);) {
        // Only the first two colons split the line, so a path may hold more: 4:memory:/x:y gives
        // the path /x:y.
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = controllers.empty();
        if (!v2 && !has_option(controllers, "memory")) continue;
        auto [mount, folder] = cgroup_folder(mountinfo, v2, line.substr(second + 1));
        if (mount.empty()) continue;
        while (folder.size() > mount.size() && folder.ends_with('/')) folder.pop_back();
        // An ancestor's limit binds too: from /m/a/b under mount /m this reads /m/a/b, /m/a and
        // /m, then stops.
        for (;;) {
            limit = std::min(
                limit, limit_in(root + folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes")));
            const std::size_t slash = folder.find_last_of('/');
            if (folder.size() <= mount.size() || slash == std::string::npos || slash < mount.size())
                break;
            folder.erase(slash);
        }
    }
    return limit;
}

std::uint64_t physical_memory(const std::string& root) {
    std::istringstream in(read_file(root + "/proc/meminfo"));
    for (std::string name; in >> name;) {
        std::uint64_t kb = 0;
        // A figure that does not parse fails the stream, which ends the loop and leads to sysconf
        // below.
        if (name == "MemTotal:" && in >> kb) return kb * 1024;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : MemoryFigures::none;
}

}  // namespace

MemoryFigures read_memory_figures(const std::string& root) {
    MemoryFigures figures;
    struct rlimit limit {};
    // The kernel's limit has no file under `root`, so another root leaves it at none.
    if (root.empty() && ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.address_space_limit = limit.rlim_cur;
    figures.cgroup_limit = cgroup_limit(root);
    figures.physical = physical_memory(root);
    std::istringstream statm(read_file(root + "/proc/self/statm"));
    std::uint64_t size = 0, resident = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    // Both counts are in pages and must parse before either is stored.
    if (statm >> size >> resident && page > 0) {
        figures.virtual_size = size * std::uint64_t(page);
        figures.resident = resident * std::uint64_t(page);
    }
    return figures;
}

std::uint64_t available_memory_now() { return available_memory(read_memory_figures()); }

std::uint64_t available_memory(const MemoryFigures& f) {
    const auto less = [](std::uint64_t limit, std::uint64_t used) {
        // Use past the limit gives 0, where unsigned subtraction would wrap: 100 less 120.
        return limit == MemoryFigures::none ? limit : limit > used ? limit - used : 0;
    };
    // Dividing first cannot overflow, and rounds down: 1003 gives 800.
    const std::uint64_t physical_share =
        f.physical == MemoryFigures::none ? f.physical : f.physical / 5 * 4;
    // The result is none only when all three limits are.
    return std::min({less(f.address_space_limit, f.virtual_size), less(f.cgroup_limit, f.resident),
                     less(physical_share, f.resident)});
}

}  // namespace natjoin
