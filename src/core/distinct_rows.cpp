// The check that no two rows of a table are equal, from the rows' sorted hashes: rows
// are compared only where their hashes are equal, and nothing larger than the hashes
// is built. Tested in tests/core/join_test.cpp and tests/core/hostile_keys_test.cpp.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/join.hpp"
#include "core/join_pairs.hpp"
#include "core/row_hash.hpp"
#include "core/row_index.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {
namespace {

// The values that occur more than once in `hashes`, in order. The hashes go to buckets
// by their top bits first, so that each bucket sorts within the cache.
std::vector<std::uint64_t> repeated(std::vector<std::uint64_t> hashes, RunControl* control) {
    const int bits = std::clamp(static_cast<int>(std::bit_width(hashes.size())) - 7, 0, 16);
    const auto bucket = [bits](std::uint64_t h) { return bits == 0 ? 0 : h >> (64 - bits); };
    std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
    for (std::uint64_t h : hashes) ++start[bucket(h) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::uint64_t> sorted(hashes.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::uint64_t h : hashes) sorted[next[bucket(h)]++] = h;
    hashes = {};
    std::vector<std::uint64_t> out;
    std::size_t unticked = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(start[b]);
        const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
        std::sort(first, last);
        unticked += static_cast<std::size_t>(last - first);
        if (control && unticked >= RunControl::tick_items) {
            control->tick();
            unticked = 0;
        }
        for (auto h = first; h != last && h + 1 != last; ++h)
            if (h[0] == h[1] && (out.empty() || out.back() != h[0])) out.push_back(h[0]);
    }
    return out;
}

// Orders two rows of `table` by their texts, column by column: negative, zero, positive.
int compare_rows(const Table& table, const KeyColumns& columns, std::size_t i, std::size_t j,
                 ComparisonCounter* counter) {
    if (counter) counter->compared();
    for (const Table::Column* column : columns) {
        const Cell x = (*column)[i], y = (*column)[j];
        if (x == y) continue;
        if (const int order = table.text(x).compare(table.text(y)); order != 0) return order;
    }
    return 0;
}

// Whether the rows whose hash is one of `repeated` are distinct: they are sorted by
// hash and then by their texts, so that equal rows end up side by side, with
// O(n log n) comparisons whatever the hashes.
bool suspects_distinct(const Table& table, const KeyColumns& columns,
                       const std::vector<std::uint64_t>& hashes,
                       const std::vector<std::uint64_t>& repeated, ComparisonCounter* counter,
                       RunControl* control) {
    Ticker ticker(control);  // a comparison is an item of the sort
    std::vector<std::pair<std::uint64_t, std::size_t>> suspects;
    for (std::size_t r = 0; r < hashes.size(); ++r)
        if (std::binary_search(repeated.begin(), repeated.end(), hashes[r]))
            suspects.emplace_back(hashes[r], r);
    const auto before = [&](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        ticker.item();
        return compare_rows(table, columns, x.second, y.second, counter) < 0;
    };
    std::sort(suspects.begin(), suspects.end(), before);
    for (std::size_t s = 1; s < suspects.size(); ++s)
        if (suspects[s - 1].first == suspects[s].first &&
            compare_rows(table, columns, suspects[s - 1].second, suspects[s].second, counter) == 0)
            return false;
    return true;
}

}  // namespace

bool rows_distinct(const Table& table, const JoinOptions& options) {
    const KeyColumns columns = columns_of(table, table.column_names);
    const std::vector<std::uint64_t> shared =
        repeated(row_hashes(table, columns, options.hasher, options.control), options.control);
    // Most tables end here: rows with distinct hashes are distinct rows. Else the hashes
    // are made again in row order, rather than kept beside the sorted ones.
    if (shared.empty()) return true;
    return suspects_distinct(table, columns,
                             row_hashes(table, columns, options.hasher, options.control), shared,
                             options.comparisons, options.control);
}

}  // namespace natjoin
