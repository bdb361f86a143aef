// Hooks that tests hand a join through JoinOptions (core/join.hpp): hashes chosen from
// the key texts, and a count of the index's key comparisons that stops a join past a
// limit. Used by tests/core/hostile_keys_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/row_hash.hpp"
#include "core/row_index.hpp"
#include "core/table.hpp"

namespace natjoin::testing_hooks {

// Gives each row the hash that `hash` makes of its key texts, in the order of the
// shared columns.
class KeyTextHasher final : public RowHasher {
public:
    using Hash = std::function<std::uint64_t(std::span<const std::string_view>)>;
    explicit KeyTextHasher(Hash hash) : hash_(std::move(hash)) {}

    std::vector<std::uint64_t> hash_rows(const Table& table, const KeyColumns& key,
                                         std::size_t first, std::size_t count) const override {
        std::vector<std::uint64_t> hashes(count);
        std::vector<std::string_view> texts(key.size());
        for (std::size_t r = 0; r < count; ++r) {
            for (std::size_t k = 0; k < key.size(); ++k)
                texts[k] = table.text((*key[k])[first + r]);
            hashes[r] = hash_(texts);
        }
        return hashes;
    }

private:
    Hash hash_;
};

struct ComparisonLimit : std::runtime_error {
    ComparisonLimit() : std::runtime_error("the join passed its limit of key comparisons") {}
};

// Counts the key comparisons and the indexes that left hashing; one comparison more
// than `limit` stops the join by throwing ComparisonLimit.
class CountingComparisons final : public ComparisonCounter {
public:
    void compared() override {
        if (++comparisons > limit) throw ComparisonLimit();
    }
    void left_hashing() override { ++sorted_indexes; }

    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t comparisons = 0;
    std::uint64_t sorted_indexes = 0;
};

}  // namespace natjoin::testing_hooks
