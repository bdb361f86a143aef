// Rows grouped by key through a sort instead of a hash. The join's index falls back
// to it when probing grows long, so that no choice of key values can make a join
// quadratic. Tested in tests/core/hostile_keys_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace natjoin {

// The groups of equal keys among rows 0..n-1 of a table, in key order.
template <typename Index>
class SortedGroups {
public:
    struct Group {
        Index first, size;  // the group's first row, and its number of rows
    };

    // `compare(i, j)` is negative, zero or positive as row i's key comes before,
    // equals or comes after row j's. Chains each group's rows in row order: sets
    // `next[j]` to the next row of j's group (leaving the last one's as it is) and,
    // unless `first_of` is empty, `first_of[j]` to the group's first row. A stable sort keeps equal
    // keys in row order, and a merge sort compares each row O(log n) times.
    template <typename Compare>
    SortedGroups(std::size_t rows, Compare compare, std::vector<Index>& next,
                 std::vector<Index>& first_of) {
        std::vector<Index> order(rows);
        std::iota(order.begin(), order.end(), Index{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](Index i, Index j) { return compare(i, j) < 0; });
        for (std::size_t k = 0; k < rows; ++k) {
            const Index row = order[k];
            if (k == 0 || compare(order[k - 1], row) < 0)
                groups_.push_back({row, 0});
            else
                next[order[k - 1]] = row;
            ++groups_.back().size;
            if (!first_of.empty()) first_of[row] = groups_.back().first;
        }
    }

    // The group whose key `probe` finds equal, or nullptr. `probe(j)` is negative,
    // zero or positive as the key sought comes before, equals or comes after row j's.
    template <typename Probe>
    const Group* find(Probe probe) const {
        std::size_t low = 0, high = groups_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const int order = probe(groups_[mid].first);
            if (order == 0) return &groups_[mid];
            if (order < 0)
                high = mid;
            else
                low = mid + 1;
        }
        return nullptr;
    }

    // The rows of the join of the table with itself: the sum of the groups' squared sizes.
    std::size_t self_join_rows() const {
        std::size_t rows = 0;
        for (const Group& group : groups_) rows += std::size_t{group.size} * group.size;
        return rows;
    }

private:
    std::vector<Group> groups_;
};

}  // namespace natjoin
