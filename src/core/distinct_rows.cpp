// The check that no two rows of a table are equal, from the rows' sorted hashes: rows
// are compared only where their hashes are equal, and nothing larger than the hashes
// is built. Tested in tests/core/join_test.cpp and tests/core/hostile_keys_test.cpp.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The check's count is the table's rows, each counted half as its hash is made and
// half as the hashes are sorted (the two take about as long): a pass over the rows
// counts `done` of its `rows` as half of them, rounded so that the two halves of a
// table of `rows` add up to `rows`.
std::size_t half_of(std::size_t done, bool first_half) {
    return first_half ? done / 2 : done - done / 2;
}

// `f(first, last)` for the rows from 0 to `rows` in runs of `run` rows, ticking the
// control after each: counting its share of the rows into the check's count when
// `counted` says which half, else only saying that the work goes by.
template <typename F>
void in_runs(std::size_t rows, std::size_t run, RunControl* control, std::optional<bool> counted,
             F f) {
    std::size_t told = 0;
    for (std::size_t first = 0; first < rows; first += run) {
        const std::size_t last = std::min(rows, first + run);
        f(first, last);
        if (!control) continue;
        const std::size_t now = counted ? half_of(last, *counted) : 0;
        control->tick(now - told);
        told = now;
    }
}

// The rows' hashes in row order, made a run of rows at a time so that the first half
// of the count moves as they are made.
std::vector<std::uint64_t> counted_hashes(const Table& table, const KeyColumns& columns,
                                          const JoinOptions& options) {
    std::vector<std::uint64_t> hashes;
    hashes.reserve(table.row_count());
    in_runs(table.row_count(), std::size_t{1} << 16, options.control, true,
            [&](std::size_t first, std::size_t last) {
                const std::vector<std::uint64_t> run = row_hashes(
                    table, columns, options.hasher, first, last - first, options.control);
                hashes.insert(hashes.end(), run.begin(), run.end());
            });
    return hashes;
}

// The values that occur more than once in `hashes`, in order. The hashes go to buckets
// by their top bits first, so that each bucket sorts within the cache. Counts the
// second half of the check's count as the buckets are sorted.
std::vector<std::uint64_t> repeated(std::vector<std::uint64_t> hashes, RunControl* control) {
    const std::size_t rows = hashes.size();
    const int bits = std::clamp(static_cast<int>(std::bit_width(rows)) - 7, 0, 16);
    const auto bucket = [bits](std::uint64_t h) { return bits == 0 ? 0 : h >> (64 - bits); };
    std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
    in_runs(rows, RunControl::tick_items, control, std::nullopt,
            [&](std::size_t first, std::size_t last) {
                for (std::size_t r = first; r < last; ++r) ++start[bucket(hashes[r]) + 1];
            });
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<std::uint64_t> sorted(rows);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    in_runs(rows, RunControl::tick_items, control, std::nullopt,
            [&](std::size_t first, std::size_t last) {
                for (std::size_t r = first; r < last; ++r)
                    sorted[next[bucket(hashes[r])]++] = hashes[r];
            });
    hashes = {};
    std::vector<std::uint64_t> out;
    std::size_t told = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(start[b]);
        const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
        std::sort(first, last);
        if (control && start[b + 1] - told >= RunControl::tick_items) {
            control->tick(half_of(start[b + 1], false) - half_of(told, false));
            told = start[b + 1];
        }
        for (auto h = first; h != last && h + 1 != last; ++h)
            if (h[0] == h[1] && (out.empty() || out.back() != h[0])) out.push_back(h[0]);
    }
    if (control) control->tick(half_of(rows, false) - half_of(told, false));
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
// O(n log n) comparisons whatever the hashes. The rows' hashes count the first half
// of the check's second count; the second half is counted once the sort and the look
// at its neighbours are done (the sort ticks, counting nothing).
bool suspects_distinct(const Table& table, const KeyColumns& columns,
                       const std::vector<std::uint64_t>& hashes,
                       const std::vector<std::uint64_t>& repeated, ComparisonCounter* counter,
                       RunControl* control) {
    std::vector<std::pair<std::uint64_t, std::size_t>> suspects;
    in_runs(hashes.size(), RunControl::tick_items, control, std::nullopt,
            [&](std::size_t first, std::size_t last) {
                for (std::size_t r = first; r < last; ++r)
                    if (std::binary_search(repeated.begin(), repeated.end(), hashes[r]))
                        suspects.emplace_back(hashes[r], r);
            });
    Ticker ticker(control);  // a comparison is an item of the sort
    const auto before = [&](const auto& x, const auto& y) {
        ticker.item();
        if (x.first != y.first) return x.first < y.first;
        return compare_rows(table, columns, x.second, y.second, counter) < 0;
    };
    std::sort(suspects.begin(), suspects.end(), before);
    bool distinct = true;
    for (std::size_t s = 1; s < suspects.size() && distinct; ++s)
        distinct =
            suspects[s - 1].first != suspects[s].first ||
            compare_rows(table, columns, suspects[s - 1].second, suspects[s].second, counter) != 0;
    if (control) control->tick(half_of(hashes.size(), false));
    return distinct;
}

}  // namespace

// Counts the table's rows; a table whose hashes repeat is counted again as its
// suspects are compared.
bool rows_distinct(const Table& table, const JoinOptions& options) {
    const KeyColumns columns = columns_of(table, table.column_names);
    if (options.control) options.control->expect(table.row_count());
    const std::vector<std::uint64_t> shared =
        repeated(counted_hashes(table, columns, options), options.control);
    // Most tables end here: rows with distinct hashes are distinct rows. Else the hashes
    // are made again in row order, rather than kept beside the sorted ones.
    if (shared.empty()) return true;
    if (options.control) options.control->expect(table.row_count());
    return suspects_distinct(table, columns, counted_hashes(table, columns, options), shared,
                             options.comparisons, options.control);
}

}  // namespace natjoin
