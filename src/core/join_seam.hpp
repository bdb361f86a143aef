// Test hooks into the join's index, compiled in only where NATJOIN_JOIN_SEAM is
// defined (the library that tests/hostile_keys_test.cpp links); the tool has none.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

namespace natjoin::join_seam {

// When set, replaces each row's hash; it is given the row's key texts, in the
// order of the shared columns.
inline std::function<std::uint64_t(std::span<const std::string_view>)> hash;

// Key comparisons made by the index so far. One more than `comparison_limit`
// stops the join by throwing ComparisonLimit.
inline std::uint64_t comparisons = 0;
inline std::uint64_t comparison_limit = std::numeric_limits<std::uint64_t>::max();

// Indexes that left hashing for groups sorted by key.
inline std::uint64_t sorted_indexes = 0;

struct ComparisonLimit : std::runtime_error {
    ComparisonLimit() : std::runtime_error("the join passed its limit of key comparisons") {}
};

inline void count_comparison() {
    if (++comparisons > comparison_limit) throw ComparisonLimit();
}

}  // namespace natjoin::join_seam
