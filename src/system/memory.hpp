// How much more memory the process may take: the smallest of its address-space limit,
// its container's memory limit (cgroup v1 or v2) and 80% of physical memory, less what
// it uses already. Tested in tests/system/memory_test.cpp.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace natjoin {

struct MemoryFigures {
    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t address_space_limit = none;  // RLIMIT_AS
    std::uint64_t cgroup_limit = none;         // the smallest on the process's cgroup path
    std::uint64_t physical = none;             // MemTotal
    std::uint64_t virtual_size = 0, resident = 0;
};

// The figures of this process. The files are read under `root` ("" for the system's
// own; a test passes a folder laid out like /proc and /sys).
MemoryFigures read_memory_figures(const std::string& root = "");

// The bytes that the process may still take: the address-space limit less its virtual
// size, and the cgroup limit and 80% of physical memory less its resident size,
// whichever is least; 0 when it is past one of them.
std::uint64_t available_memory(const MemoryFigures& figures);

// available_memory of this process's figures now.
std::uint64_t available_memory_now();

}  // namespace natjoin
