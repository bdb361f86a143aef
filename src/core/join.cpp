// Natural join and cross product. The join hashes the right table's rows on the
// shared columns and probes it with the left table's rows, which gives exactly the
// rows and the order of a nested loop (left-major, right-minor) in expected linear
// time; keys that collide make it sort the right table instead (O(n log n) at worst).
// Tested in tests/join_test.cpp, against a nested-loop reference, and in
// tests/hostile_keys_test.cpp.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include "core/join.hpp"
#include "core/join_hash_key.hpp"
#include "core/prefetch.hpp"
#include "core/sorted_groups.hpp"
#include "core/step_tally.hpp"
#include "core/table.hpp"
#include "core/text_form.hpp"
#if defined(NATJOIN_JOIN_SEAM)
#include "core/join_seam.hpp"
#endif

namespace natjoin {
namespace {

using Column = Table::Column;
using Columns = std::vector<const Column*>;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

constexpr std::uint64_t odd_constant = 0x9e3779b97f4a7c15ULL;

// Adds `text` to the running hash `h`, eight bytes at a time.
std::uint64_t add_text(std::uint64_t h, std::string_view text) {
    h = (h ^ text.size()) * odd_constant;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * odd_constant;
        h ^= h >> 32;
    }
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        h = (h ^ word) * odd_constant;
        h ^= h >> 32;
    }
    return h;
}

std::optional<std::uint64_t> fixed_hash_key;

// A key that an input cannot predict; if no random source works, the index's
// fallback still bounds the cost of colliding keys.
std::uint64_t draw_hash_key() {
    try {
        std::random_device device;
        return std::uint64_t{device()} << 32 ^ device();
    } catch (...) {
        return static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

std::uint64_t hash_key() {
    if (fixed_hash_key) return *fixed_hash_key;
    static const std::uint64_t drawn = draw_hash_key();
    return drawn;
}

#if defined(NATJOIN_ONE_HASH)
volatile std::uint64_t computed_hashes;  // keeps the hashes of that build computed
#endif

#if defined(NATJOIN_JOIN_SEAM)
void override_hashes(const Table& table, const Columns& key, std::vector<std::uint64_t>& hashes) {
    std::vector<std::string_view> texts(key.size());
    for (std::size_t r = 0; r < hashes.size(); ++r) {
        for (std::size_t k = 0; k < key.size(); ++k) texts[k] = table.text((*key[k])[r]);
        hashes[r] = join_seam::hash(texts);
    }
}
#endif

// One hash per row over the texts of the key columns.
std::vector<std::uint64_t> row_hashes(const Table& table, const Columns& key) {
    std::vector<std::uint64_t> hashes(table.row_count(), hash_key());
    constexpr std::size_t ahead = 8;
    for (const Column* column : key)
        for (std::size_t r = 0; r < hashes.size(); ++r) {
            if (r + ahead < hashes.size()) prefetch(table.text((*column)[r + ahead]).data());
            hashes[r] = add_text(hashes[r], table.text((*column)[r]));
        }
    for (std::uint64_t& h : hashes) h = mix(h);
#if defined(NATJOIN_ONE_HASH)
    // A benchmark-only build: every key hashes to one value, the worst that crafted
    // keys can do to any hash. The hashes are still computed, as they cost time.
    std::uint64_t all = 0;
    for (std::uint64_t& h : hashes) all ^= std::exchange(h, 0x2545f4914f6cdd1dULL);
    computed_hashes = all;
#endif
#if defined(NATJOIN_JOIN_SEAM)
    if (join_seam::hash) override_hashes(table, key, hashes);
#endif
    return hashes;
}

void count_comparison() {
#if defined(NATJOIN_JOIN_SEAM)
    join_seam::count_comparison();
#endif
}

bool same_key(const Table& a, const Columns& key_a, std::size_t i, const Table& b,
              const Columns& key_b, std::size_t j) {
    count_comparison();
    const bool same_store = a.store() == b.store();
    for (std::size_t k = 0; k < key_a.size(); ++k) {
        Cell x = (*key_a[k])[i], y = (*key_b[k])[j];
        if (same_store && x == y) continue;
        if (a.text(x) != b.text(y)) return false;
    }
    return true;
}

// Orders row i of a against row j of b by their key texts, column by column:
// negative, zero or positive.
int compare_keys(const Table& a, const Columns& key_a, std::size_t i, const Table& b,
                 const Columns& key_b, std::size_t j) {
    count_comparison();
    const bool same_store = a.store() == b.store();
    for (std::size_t k = 0; k < key_a.size(); ++k) {
        Cell x = (*key_a[k])[i], y = (*key_b[k])[j];
        if (same_store && x == y) continue;
        if (const int order = a.text(x).compare(b.text(y)); order != 0) return order;
    }
    return 0;
}

// The right table's rows grouped by key, in an open-addressing table of groups;
// each group chains its rows in table order. `Index` is wide enough for the rows.
// A lookup that probes too far, or meets too many other keys with its hash, moves
// the index to groups sorted by key (SortedGroups): expected linear time with the
// hash, and O(log n) comparisons a row whatever the keys.
template <typename Index>
class RowIndex {
public:
    static constexpr Index none = std::numeric_limits<Index>::max();

    RowIndex(const Table& b, const Columns& key, const std::vector<std::uint64_t>& hashes)
        : b_(b), key_(key) {
        std::size_t capacity = 16;
        while (capacity < 2 * hashes.size()) capacity *= 2;
        slots_.assign(capacity, Group{});
        // About four times the longest probe that random hashes make (measured up to
        // a million rows at the highest load): they cross it about never, and a
        // lookup still takes O(log n) steps.
        max_steps_ = 8 * static_cast<std::size_t>(std::bit_width(capacity - 1));
        next_.assign(hashes.size(), none);
        first_of_.resize(hashes.size());
        for (std::size_t j = 0; j < hashes.size(); ++j) {
            Group* group = find(b, key, j, hashes[j]);
            if (group == nullptr) {
                sort_groups();
                return;
            }
            if (group->first == none) {
                *group = {tag(hashes[j]), static_cast<Index>(j), static_cast<Index>(j), 1};
            } else {
                next_[group->last] = static_cast<Index>(j);
                group->last = static_cast<Index>(j);
                ++group->size;
            }
            pairs_ += 2 * std::size_t{group->size} - 1;  // the sum of all groups' squared sizes
            first_of_[j] = group->first;
        }
    }

    struct Match {
        Index first, size;  // first row of the group, or `none`
    };
    Match match(const Table& a, const Columns& key, std::size_t i, std::uint64_t hash) {
        if (!sorted_) {
            if (const Group* group = find(a, key, i, hash)) return {group->first, group->size};
            sort_groups();
        }
        const auto* group =
            sorted_->find([&](Index j) { return compare_keys(a, key, i, b_, key_, j); });
        return group ? Match{group->first, group->size} : Match{none, 0};
    }
    Index next(Index row) const { return next_[row]; }
    bool hashed() const { return !sorted_; }
    // Fetches early the slot that `match` will read for `hash`.
    void prefetch(std::uint64_t hash) const {
        if (!sorted_) natjoin::prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // Fetches early the first key text of the group in the slot that `match` will
    // read first for `hash`, once that slot is in the cache.
    void prefetch_key(std::uint64_t hash) const {
        if (sorted_ || key_.empty()) return;
        const Group& group = slots_[hash & (slots_.size() - 1)];
        if (group.first != none && group.tag == tag(hash))
            natjoin::prefetch(b_.text((*key_[0])[group.first]).data());
    }

    // For a join of the indexed table with itself: each row's group, found while building.
    std::vector<Index> take_first_of() { return std::move(first_of_); }
    std::size_t self_join_rows() const { return pairs_; }

private:
    struct Group {
        std::uint32_t tag = 0;  // high bits of the key's hash
        Index first = none, last = none, size = 0;
    };
    static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // Other keys with the same tag that one lookup may meet before the index is sorted.
    static constexpr int max_other_keys = 2;

    // The group whose key equals row `row` of `t`, or the empty group where it
    // belongs; nullptr when the probe went too far.
    Group* find(const Table& t, const Columns& key, std::size_t row, std::uint64_t hash) {
        const std::size_t mask = slots_.size() - 1;
        int other_keys = 0;
        std::size_t s = hash & mask;
        for (std::size_t steps = 0; steps < max_steps_; ++steps, s = (s + 1) & mask) {
            Group& group = slots_[s];
            if (group.first == none) return &group;
            if (group.tag == tag(hash)) {
                if (same_key(t, key, row, b_, key_, group.first)) return &group;
                if (++other_keys > max_other_keys) break;
            }
        }
        return nullptr;
    }

    void sort_groups() {
#if defined(NATJOIN_JOIN_SEAM)
        ++join_seam::sorted_indexes;
#endif
        next_.assign(next_.size(), none);
        sorted_.emplace(
            next_.size(), [&](Index i, Index j) { return compare_keys(b_, key_, i, b_, key_, j); },
            next_, first_of_);
        pairs_ = sorted_->self_join_rows();
        slots_ = {};
    }

    const Table& b_;
    const Columns& key_;
    std::vector<Group> slots_;
    std::size_t max_steps_ = 0;
    std::optional<SortedGroups<Index>> sorted_;  // once set, the slots are gone
    std::vector<Index> next_;                    // next row of the same group, or `none`
    std::vector<Index> first_of_;                // first row of each row's group
    std::size_t pairs_ = 0;
};

// Columns of `b` whose cells are valid in `result`'s store. They are `b`'s own
// columns when the two share a store; otherwise the texts are copied over once.
class RightColumns {
public:
    RightColumns(const Table& result, const Table& b, const std::vector<std::string>& names) {
        const bool same_store = result.store() == b.store();
        for (const std::string& name : names) {
            const Column& source = b.columns.at(name);
            if (same_store) {
                columns_.push_back(&source);
                continue;
            }
            Column& copy = copies_.emplace_back();
            copy.reserve(source.size());
            for (Cell cell : source) copy.push_back(result.store()->add(b.text(cell)));
            columns_.push_back(&copy);
        }
    }
    const Column& operator[](std::size_t c) const { return *columns_[c]; }

private:
    std::deque<Column> copies_;  // stable addresses
    Columns columns_;
};

Columns columns_of(const Table& table, const std::vector<std::string>& names) {
    Columns out;
    for (const std::string& name : names) out.push_back(&table.columns.at(name));
    return out;
}

std::vector<Column*> add_columns(Table& result, const std::vector<std::string>& names,
                                 std::size_t rows) {
    std::vector<Column*> out;
    for (const std::string& name : names) {
        out.push_back(&result.add_column(name));
        out.back()->reserve(rows);
    }
    return out;
}

std::size_t product(std::size_t m, std::size_t n) {
    if (n != 0 && m > std::numeric_limits<std::size_t>::max() / n)
        throw std::length_error("the result has too many rows");
    return m * n;
}

// The shared columns of a and b (in a's order) and b's other columns (in b's order).
struct JoinColumns {
    std::vector<std::string> shared, b_only;
    JoinColumns(const Table& a, const Table& b) {
        for (const std::string& name : a.column_names)
            if (b.columns.contains(name)) shared.push_back(name);
        for (const std::string& name : b.column_names)
            if (!a.columns.contains(name)) b_only.push_back(name);
    }
};

// Hands `out` the pairs (i, j) of a's and b's rows that the natural join on
// `shared` combines, in nested-loop order: out.start(count), then out.pair(i, j)
// for each, then out.finish(). An `out` that can do without the count (can_stream,
// and counts_first() false) gets out.start_uncounted() instead, before the pairs are
// found. `Index` must hold every row number of b.
template <typename Index, typename Out>
void hash_join_pairs(const Table& a, const Table& b, const std::vector<std::string>& shared,
                     Out& out) {
    const Columns key_a = columns_of(a, shared), key_b = columns_of(b, shared);
    RowIndex<Index> index(b, key_b, row_hashes(b, key_b));
    constexpr Index none = RowIndex<Index>::none;

    // For each row of a, the first row of b that it matches, or `none`.
    std::vector<Index> match;
    std::size_t rows = 0;
    if (&a == &b) {
        match = index.take_first_of();
        rows = index.self_join_rows();
    } else {
        // An index already sorted needs no hashes of a's rows.
        const std::vector<std::uint64_t> hashes_a =
            index.hashed() ? row_hashes(a, key_a) : std::vector<std::uint64_t>(a.row_count());
        if constexpr (Out::can_stream) {
            if (!out.counts_first()) {
                // Nothing waits for the count: the pairs go out as the rows are matched,
                // so that the first lines go out before the last match. The rows are
                // matched a batch at a time: the lookups of a batch overlap in the
                // memory system, which a write of a line between two would stop.
                constexpr std::size_t batch = 128;
                Index first[batch];
                out.start_uncounted();
                for (std::size_t start = 0; start < hashes_a.size(); start += batch) {
                    const std::size_t end = std::min(hashes_a.size(), start + batch);
                    for (std::size_t i = start; i < end; ++i) {
                        if (i + 16 < hashes_a.size()) index.prefetch(hashes_a[i + 16]);
                        if (i + 8 < hashes_a.size()) index.prefetch_key(hashes_a[i + 8]);
                        first[i - start] = index.match(a, key_a, i, hashes_a[i]).first;
                    }
                    for (std::size_t i = start; i < end; ++i)
                        for (Index j = first[i - start]; j != none; j = index.next(j))
                            out.pair(i, j);
                }
                out.finish();
                return;
            }
        }
        match.resize(hashes_a.size());
        for (std::size_t i = 0; i < match.size(); ++i) {
            if (i + 8 < match.size()) index.prefetch(hashes_a[i + 8]);
            auto found = index.match(a, key_a, i, hashes_a[i]);
            match[i] = found.first;
            if (found.first != none) rows += found.size;
        }
    }
    out.start(rows);
    for (std::size_t i = 0; i < match.size(); ++i)
        for (Index j = match[i]; j != none; j = index.next(j)) out.pair(i, j);
    out.finish();
}

// The same for the cross product: row i*n + k pairs a's row i with b's row k.
template <typename Out>
void cross_pairs(const Table& a, const Table& b, Out& out) {
    const std::size_t m = a.row_count(), n = b.row_count();
    out.start(product(m, n));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < n; ++k) out.pair(i, k);
    out.finish();
}

template <typename Out>
void join_pairs(const Table& a, const Table& b, const JoinColumns& columns, Out& out) {
    if (columns.shared.empty())
        cross_pairs(a, b, out);
    else if (b.row_count() < std::numeric_limits<std::uint32_t>::max())
        hash_join_pairs<std::uint32_t>(a, b, columns.shared, out);
    else
        hash_join_pairs<std::size_t>(a, b, columns.shared, out);
}

// Rows of b are paired in no useful order; this many pairs are gathered so that
// the reads of b's cells and texts can overlap.
constexpr std::size_t batch = 32;

// Builds the joined table: a's columns, then b's columns that a lacks.
class TableBuilder {
public:
    TableBuilder(const Table& a, const Table& b, const std::vector<std::string>& b_only,
                 StepTally* progress = nullptr)
        : a_(a),
          b_only_(b_only),
          result_(a.store()),
          from_a_(columns_of(a, a.column_names)),
          from_b_(result_, b, b_only),
          progress_(progress) {
        result_.name = "result";
    }
    // The rows are counted first, so that the columns are reserved whole.
    static constexpr bool can_stream = false;
    // The columns are reserved whole, so this is where a result too big for memory fails.
    void start(std::size_t rows) {
        if (progress_) progress_->expect(rows);
        try {
            to_a_ = add_columns(result_, a_.column_names, rows);
            to_b_ = add_columns(result_, b_only_, rows);
        } catch (const std::bad_alloc&) {
            throw JoinTooLarge(rows);
        } catch (const std::length_error&) {
            throw JoinTooLarge(rows);
        }
    }
    void pair(std::size_t i, std::size_t j) {
        pending_.push_back({i, j});
        if (pending_.size() == batch) finish();
    }
    // Adds the pending rows; b's cells are asked for first, so that those reads overlap.
    void finish() {
        for (auto [i, j] : pending_)
            for (std::size_t c = 0; c < to_b_.size(); ++c) prefetch(&from_b_[c][j]);
        for (auto [i, j] : pending_) {
            for (std::size_t c = 0; c < to_a_.size(); ++c) to_a_[c]->push_back((*from_a_[c])[i]);
            for (std::size_t c = 0; c < to_b_.size(); ++c) to_b_[c]->push_back(from_b_[c][j]);
        }
        if (progress_) progress_->add(pending_.size());
        pending_.clear();
    }
    Table take() { return std::move(result_); }

private:
    const Table& a_;
    const std::vector<std::string>& b_only_;
    Table result_;
    const Columns from_a_;
    const RightColumns from_b_;  // valid in result_'s store
    StepTally* progress_;
    std::vector<Column*> to_a_, to_b_;
    std::vector<std::pair<std::size_t, std::size_t>> pending_;  // rows paired, not yet added
};

// Writes each joined row as a line of the text form as soon as it is paired.
class JoinWriter {
public:
    JoinWriter(LineSink& sink, const Table& a, const Table& b,
               const std::vector<std::string>& b_only, StepTally* progress)
        : sink_(sink), a_(a), b_(b), progress_(progress) {
        std::vector<std::string> names = a.column_names;
        names.insert(names.end(), b_only.begin(), b_only.end());
        const std::vector<std::size_t> order = name_order(names);
        header_ = header_line("result", names, order);
        for (std::size_t k : order) {
            const bool from_a = k < a.column_names.size();
            sources_.push_back({from_a, &(from_a ? a : b).columns.at(names[k])});
        }
    }
    // The count is needed only for the progress line's total.
    static constexpr bool can_stream = true;
    bool counts_first() const { return progress_ != nullptr && progress_->wants_total(); }
    void start(std::size_t rows) {
        sink_.put_line(header_);
        if (progress_) progress_->expect(rows);
    }
    void start_uncounted() { sink_.put_line(header_); }
    void pair(std::size_t i, std::size_t j) {
        pending_.push_back({i, j});
        if (pending_.size() == batch) finish();
    }
    // Writes the pending rows. Their texts lie anywhere in memory, so they are all
    // asked for first, letting those reads overlap, and then written in order.
    void finish() {
        for (auto [i, j] : pending_)
            for (const Source& source : sources_) prefetch(text(source, i, j).data());
        for (auto [i, j] : pending_) {
            line_.clear();
            for (std::size_t k = 0; k < sources_.size(); ++k) {
                if (k > 0) line_ += ',';
                line_ += text(sources_[k], i, j);
            }
            line_ += '\n';
            sink_.put_line(line_);
        }
        if (progress_) progress_->add(pending_.size());
        pending_.clear();
    }

private:
    struct Source {
        bool from_a;
        const Column* column;
    };
    std::string_view text(const Source& source, std::size_t i, std::size_t j) const {
        return source.from_a ? a_.text((*source.column)[i]) : b_.text((*source.column)[j]);
    }

    LineSink& sink_;
    const Table& a_;
    const Table& b_;
    StepTally* progress_;
    std::string header_, line_;
    std::vector<Source> sources_;                               // in name order
    std::vector<std::pair<std::size_t, std::size_t>> pending_;  // rows paired, not yet written
};

}  // namespace

void fix_join_hash_key(std::uint64_t key) { fixed_hash_key = key; }

Table Table::join(const Table& a, const Table& b) { return join(a, b, JoinOptions{}); }

Table Table::join(const Table& a, const Table& b, const JoinOptions& options) {
    const JoinColumns columns(a, b);  // with none shared, b_only is all of b's columns
    TableBuilder builder(a, b, columns.b_only, options.tally);
    join_pairs(a, b, columns, builder);
    return builder.take();
}

Table Table::direct_thing(const Table& a, const Table& b) {
    TableBuilder builder(a, b, b.column_names);
    cross_pairs(a, b, builder);
    return builder.take();
}

bool rows_distinct(const Table& table, const JoinOptions&) {
    const Columns key = columns_of(table, table.column_names);
    if (table.row_count() < std::numeric_limits<std::uint32_t>::max())
        return RowIndex<std::uint32_t>(table, key, row_hashes(table, key)).self_join_rows() ==
               table.row_count();
    return RowIndex<std::size_t>(table, key, row_hashes(table, key)).self_join_rows() ==
           table.row_count();
}

void write_join(LineSink& sink, const Table& a, const Table& b, const JoinOptions& options,
                std::optional<bool> a_distinct) {
    const JoinColumns columns(a, b);
    JoinWriter writer(sink, a, b, columns.b_only, options.tally);
    if (&a == &b && (a_distinct ? *a_distinct : rows_distinct(a))) {
        // Each row matches itself alone, so the join is the table itself.
        writer.start(a.row_count());
        for (std::size_t i = 0; i < a.row_count(); ++i) writer.pair(i, i);
        writer.finish();
        return;
    }
    join_pairs(a, b, columns, writer);
}

}  // namespace natjoin
