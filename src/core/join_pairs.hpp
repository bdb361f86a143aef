// The pairs of rows that a natural join combines, in nested-loop order (left-major,
// right-minor), found through the right table's index (core/row_index.hpp) or, with no
// shared column, as the cross product; handed to a JoinConsumer as they are found.
// Tested through its consumers in tests/core/join_test.cpp and tests/core/hostile_keys_test.cpp.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/join.hpp"
#include "core/row_hash.hpp"
#include "core/row_index.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {

// What the pairs of a join are handed to: the built table (core/join.cpp) and the
// written text form (core/join_writer.cpp).
template <typename C>
concept JoinConsumer = requires(C& consumer, const C& asked, std::optional<std::size_t> rows,
                                std::size_t i, std::size_t j) {
    // Asked before start, if at all: whether start must be told the number of pairs. One
    // that can do without gets its pairs as the rows are matched, the first before the last.
    { asked.needs_count() } -> std::same_as<bool>;
    // Called once, before the first pair: the number of pairs to come, when needs_count()
    // or when it is known at no cost; else nullopt.
    consumer.start(rows);
    // Called for each pair in nested-loop order: row i of the left table, row j of the right.
    consumer.pair(i, j);
    // Called once, after the last pair; nothing follows.
    consumer.finish();
};

// The right table's rows come in no useful order; a consumer gathers this many pairs,
// so that its reads of their cells and texts can overlap.
constexpr std::size_t consumer_batch = 32;

inline KeyColumns columns_of(const Table& table, const std::vector<std::string>& names) {
    KeyColumns out;
    for (const std::string& name : names) out.push_back(&table.columns.at(name));
    return out;
}

// Throws JoinTooLarge unless `bytes` more fit in the memory that the process may
// still take. Smaller amounts are not asked about: reading the figures costs more
// than they do, and they cannot run a process out of memory on their own.
inline void check_fits(RunControl* control, std::uint64_t bytes, std::optional<std::size_t> rows) {
    constexpr std::uint64_t ask_from = std::uint64_t{1} << 20;
    if (bytes < ask_from || control == nullptr) return;
    if (const std::uint64_t available = control->memory_available(); bytes > available)
        throw JoinTooLarge(rows, bytes, available);
}

// What a hash join of a and b takes besides its operands and its rows: b's hashes
// and index (core/row_index.hpp), a's hashes, and, when its pairs are counted first,
// the first match of each of a's rows.
inline std::uint64_t matching_bytes(const Table& a, const Table& b, bool counted) {
    const std::uint64_t index = b.row_count() < std::numeric_limits<std::uint32_t>::max() ? 4 : 8;
    std::uint64_t slots = 16;
    while (slots < 2 * std::uint64_t{b.row_count()}) slots *= 2;
    const std::uint64_t b_side = slots * (4 + 3 * index) + b.row_count() * (8 + 2 * index);
    return b_side + a.row_count() * (8 + (counted ? index : 0));
}

// The shared columns of a and b (in a's order) and b's other columns (in b's order).
struct JoinColumns {
    std::vector<std::string> shared, b_only;
    JoinColumns() = default;
    JoinColumns(const Table& a, const Table& b) {
        for (const std::string& name : a.column_names)
            if (b.columns.contains(name)) shared.push_back(name);
        for (const std::string& name : b.column_names)
            if (!a.columns.contains(name)) b_only.push_back(name);
    }
};

// Calls `work(std::type_identity<Index>{})` with the narrower of uint32_t and size_t
// that numbers every row of a table of `rows` rows and keeps one value free for `none`.
template <typename Work>
decltype(auto) with_row_index(std::size_t rows, Work&& work) {
    if (rows < std::numeric_limits<std::uint32_t>::max())
        return work(std::type_identity<std::uint32_t>{});
    return work(std::type_identity<std::size_t>{});
}

// For each row of a, the first row of b that it matches (or `none`), and the pairs in all.
template <typename Index>
struct Matches {
    std::vector<Index> first;
    std::size_t pairs = 0;
};

template <typename Index>
Matches<Index> match_rows(const Table& a, const KeyColumns& key_a,
                          const std::vector<std::uint64_t>& hashes_a, RowIndex<Index>& index,
                          RunControl* control) {
    Matches<Index> matches;
    matches.first.resize(hashes_a.size());
    Ticker ticker(control);
    for (std::size_t i = 0; i < hashes_a.size(); ++i) {
        ticker.item();
        if (i + 8 < hashes_a.size()) index.prefetch(hashes_a[i + 8]);
        auto found = index.match(a, key_a, i, hashes_a[i]);
        matches.first[i] = found.first;
        if (found.first != RowIndex<Index>::none) matches.pairs += found.size;
    }
    return matches;
}

// The consumer ticks for the pairs; the ticker, for rows that match nothing.
template <typename Index, JoinConsumer Out>
void hand_over(const RowIndex<Index>& index, const Matches<Index>& matches, Out& out,
               RunControl* control) {
    out.start(matches.pairs);
    Ticker ticker(control);
    for (std::size_t i = 0; i < matches.first.size(); ++i) {
        ticker.item();
        for (Index j = matches.first[i]; j != RowIndex<Index>::none; j = index.next(j))
            out.pair(i, j);
    }
    out.finish();
}

// Hands over the pairs as the rows are matched, a batch of rows at a time: the lookups
// of a batch overlap in the memory system, which handing over a pair between two would
// stop. a's rows are hashed a chunk at a time, so that their hashes are never held whole.
template <typename Index, JoinConsumer Out>
void stream_pairs(const Table& a, const KeyColumns& key_a, const RowHasher* hasher,
                  RowIndex<Index>& index, Out& out, RunControl* control) {
    constexpr std::size_t hash_chunk = RunControl::tick_items, match_batch = 128;
    typename RowIndex<Index>::Match found[match_batch];
    out.start(std::nullopt);
    std::vector<std::uint64_t> hashes;
    for (std::size_t chunk = 0; chunk < a.row_count(); chunk += hash_chunk) {
        // Rows that match nothing hand over no pair for the consumer to count.
        if (control && chunk != 0) control->tick();
        const std::size_t chunk_rows = std::min(a.row_count() - chunk, hash_chunk);
        // An index already sorted needs no hashes of a's rows.
        if (index.hashed())
            hashes = row_hashes(a, key_a, hasher, chunk, chunk_rows, control);
        else
            hashes.assign(chunk_rows, 0);
        for (std::size_t start = 0; start < chunk_rows; start += match_batch) {
            const std::size_t end = std::min(chunk_rows, start + match_batch);
            for (std::size_t i = start; i < end; ++i) {
                if (i + 16 < chunk_rows) index.prefetch(hashes[i + 16]);
                if (i + 8 < chunk_rows) index.prefetch_key(hashes[i + 8]);
                found[i - start] = index.match(a, key_a, chunk + i, hashes[i]);
            }
            for (std::size_t i = start; i < end; ++i)
                index.for_each_row(found[i - start], [&](Index j) { out.pair(chunk + i, j); });
        }
    }
    out.finish();
}

// The pairs of the natural join on `shared`. `Index` must number every row of b.
template <typename Index, JoinConsumer Out>
void hash_join_pairs(const Table& a, const Table& b, const std::vector<std::string>& shared,
                     const JoinOptions& options, Out& out) {
    RunControl* const control = options.control;
    const KeyColumns key_a = columns_of(a, shared), key_b = columns_of(b, shared);
    RowIndex<Index> index(b, key_b, row_hashes(b, key_b, options.hasher, control),
                          options.comparisons, control, &a == &b);
    if (&a == &b) {
        // Each row's matches are its own group, found while the index was built.
        const std::size_t pairs = index.self_join_rows();
        return hand_over(index, Matches<Index>{index.take_first_of(), pairs}, out, control);
    }
    if (!out.needs_count()) return stream_pairs(a, key_a, options.hasher, index, out, control);
    // An index already sorted needs no hashes of a's rows. They are gone before the
    // pairs are handed over, when a built join allocates its rows.
    const Matches<Index> matches =
        match_rows(a, key_a,
                   index.hashed() ? row_hashes(a, key_a, options.hasher, control)
                                  : std::vector<std::uint64_t>(a.row_count()),
                   index, control);
    hand_over(index, matches, out, control);
}

inline std::size_t product(std::size_t m, std::size_t n) {
    if (n != 0 && m > std::numeric_limits<std::size_t>::max() / n)
        throw std::length_error("the result has too many rows");
    return m * n;
}

// The pairs of the cross product of m rows with n rows: pair i*n + k is (i, k).
template <JoinConsumer Out>
void cross_pairs(std::size_t m, std::size_t n, Out& out) {
    out.start(product(m, n));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < n; ++k) out.pair(i, k);
    out.finish();
}

// The pairs of the natural join of a and b, whose columns are `columns`.
template <JoinConsumer Out>
void join_pairs(const Table& a, const Table& b, const JoinColumns& columns,
                const JoinOptions& options, Out& out) {
    if (columns.shared.empty()) return cross_pairs(a.row_count(), b.row_count(), out);
    with_row_index(b.row_count(), [&]<typename Index>(std::type_identity<Index>) {
        hash_join_pairs<Index>(a, b, columns.shared, options, out);
    });
}

}  // namespace natjoin
