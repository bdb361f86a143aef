// The join's index of the right table's rows by key: open addressing over groups of
// equal keys, with bounded probing and a fallback to groups sorted by key
// (core/sorted_groups.hpp) so that no choice of key values makes a join quadratic.
// Tested in tests/core/join_test.cpp and tests/core/hostile_keys_test.cpp.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/prefetch.hpp"
#include "core/row_hash.hpp"
#include "core/run_control.hpp"
#include "core/sorted_groups.hpp"
#include "core/table.hpp"

namespace natjoin {

// Told of the index's work on keys, for tests that bound it; the tool passes none.
class ComparisonCounter {
public:
    // Called before each comparison of two rows' keys; may throw to stop the join.
    virtual void compared() = 0;
    // Called each time an index leaves hashing for groups sorted by key.
    virtual void left_hashing() = 0;

protected:
    ~ComparisonCounter() = default;
};

// The right table's rows grouped by key, in an open-addressing table of groups;
// each group chains its rows in table order. `Index` is wide enough for the rows.
// A lookup that probes too far, or meets too many other keys with its hash, moves
// the index to groups sorted by key (SortedGroups): expected linear time with the
// hash, and O(log n) comparisons a row whatever the keys.
template <typename Index>
class RowIndex {
public:
    static constexpr Index none = std::numeric_limits<Index>::max();

    // `control` is ticked while the index is built and while its groups are sorted;
    // `self_join`: the index is for a join of b with itself (take_first_of).
    RowIndex(const Table& b, const KeyColumns& key, const std::vector<std::uint64_t>& hashes,
             ComparisonCounter* counter, RunControl* control, bool self_join = false)
        : b_(b), key_(key), counter_(counter), control_(control) {
        // Sized by the groups that the hashes promise rather than by the rows, so that
        // keys that repeat take no more slots than they need; grown if they are more.
        const std::size_t groups = distinct_estimate(hashes);
        std::size_t capacity = 16;
        while (capacity < 2 * groups) capacity *= 2;
        make_slots(capacity);
        fill(next_, hashes.size(), none);
        if (self_join) fill(first_of_, hashes.size(), Index{0});
        Ticker ticker(control_);
        // From the last row to the first, each put at the front of its group's chain,
        // so that the chains come out in table order with no pointer to their ends.
        for (std::size_t j = hashes.size(); j-- > 0;) {
            if ((2 * (groups_ + 1) > slots_.size() && !grow(hashes)) || !add(j, hashes[j])) {
                sort_groups();
                return;
            }
            ticker.item();
        }
        if (!first_of_.empty())
            for (const Group& group : slots_)
                for (Index j = group.first; j != none; j = next_[j]) first_of_[j] = group.first;
    }

    struct Match {
        Index first, size;  // first row of the group, or `none`
    };
    Match match(const Table& a, const KeyColumns& key, std::size_t i, std::uint64_t hash) {
        if (!sorted_) {
            if (const Group* group = find(a, key, i, hash)) return {group->first, group->size};
            sort_groups();
        }
        const auto* group =
            sorted_->find([&](Index j) { return compare_keys(a, key, i, b_, key_, j); });
        return group ? Match{group->first, group->size} : Match{none, 0};
    }
    Index next(Index row) const { return next_[row]; }
    // Calls `f(j)` for each row j of the group that `match` found, in table order. The
    // last row's link is not read: for a key that b holds once, the one read of the
    // chain, and a cache miss.
    template <typename F>
    void for_each_row(Match found, F f) const {
        if (found.first == none) return;
        for (Index j = found.first, left = found.size;; j = next_[j]) {
            f(j);
            if (--left == 0) return;
        }
    }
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
        Index first = none, size = 0;
    };
    static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // Other keys with the same tag that one lookup may meet before the index is sorted.
    static constexpr int max_other_keys = 2;

    // An estimate of the number of distinct values among `hashes`: linear counting,
    // from the bits left unset in a bitmap of at least one bit per hash.
    std::size_t distinct_estimate(const std::vector<std::uint64_t>& hashes) const {
        std::size_t bits = 64;
        while (bits < hashes.size()) bits *= 2;
        std::vector<std::uint64_t> map(bits / 64);
        Ticker ticker(control_);
        for (std::uint64_t h : hashes) {
            ticker.item();
            const std::size_t bit = (h >> 16) & (bits - 1);  // any bits of a good hash will do
            map[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        std::size_t unset = 0;
        for (std::uint64_t word : map) unset += 64 - static_cast<std::size_t>(std::popcount(word));
        if (unset == 0) return hashes.size();
        const double estimate = static_cast<double>(bits) *
                                std::log(static_cast<double>(bits) / static_cast<double>(unset));
        return std::min(hashes.size(), static_cast<std::size_t>(estimate * 1.1) + 1);
    }

    // Fills `v` with `count` copies of `value` a piece at a time and ticks the control
    // between pieces: the slots of a table of 3 million rows take 100 MB, filled in
    // tens of milliseconds, and seconds under ThreadSanitizer on a loaded machine,
    // during which a stop would go unseen.
    template <typename T>
    void fill(std::vector<T>& v, std::size_t count, const T& value) {
        constexpr std::size_t piece = RunControl::tick_bytes / sizeof(T);
        v.clear();
        v.reserve(count);
        while (v.size() < count) {
            if (control_ && !v.empty()) control_->tick();
            v.resize(std::min(count, v.size() + piece), value);
        }
    }

    void make_slots(std::size_t capacity) {
        fill(slots_, capacity, Group{});
        // About four times the longest probe that random hashes make (measured up to
        // a million rows at the highest load): they cross it about never, and a
        // lookup still takes O(log n) steps.
        max_steps_ = 8 * static_cast<std::size_t>(std::bit_width(capacity - 1));
    }

    // Doubles the slots, keeping the load at most one half; false when a group's probe
    // went too far.
    bool grow(const std::vector<std::uint64_t>& hashes) {
        std::vector<Group> old = std::move(slots_);
        make_slots(2 * old.size());
        const std::size_t mask = slots_.size() - 1;
        Ticker ticker(control_);
        for (const Group& group : old) {
            ticker.item();
            if (group.first == none) continue;
            std::size_t s = hashes[group.first] & mask, steps = 0;
            while (slots_[s].first != none) {
                if (++steps == max_steps_) return false;
                s = (s + 1) & mask;
            }
            slots_[s] = group;
        }
        return true;
    }

    // Chains row j into its group; false when the probe went too far.
    bool add(std::size_t j, std::uint64_t hash) {
        Group* group = find(b_, key_, j, hash);
        if (group == nullptr) return false;
        if (group->first == none) {
            ++groups_;
            *group = {tag(hash), static_cast<Index>(j), 1};
        } else {
            next_[j] = group->first;
            group->first = static_cast<Index>(j);
            ++group->size;
        }
        pairs_ += 2 * std::size_t{group->size} - 1;  // the sum of all groups' squared sizes
        return true;
    }

    // The group whose key equals row `row` of `t`, or the empty group where it
    // belongs; nullptr when the probe went too far.
    Group* find(const Table& t, const KeyColumns& key, std::size_t row, std::uint64_t hash) {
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
        if (counter_) counter_->left_hashing();
        fill(next_, next_.size(), none);
        Ticker ticker(control_);  // a comparison is an item of the sort
        sorted_.emplace(
            next_.size(),
            [&](Index i, Index j) {
                ticker.item();
                return compare_keys(b_, key_, i, b_, key_, j);
            },
            next_, first_of_);
        pairs_ = sorted_->self_join_rows();
        slots_ = {};
    }

    bool same_key(const Table& a, const KeyColumns& key_a, std::size_t i, const Table& b,
                  const KeyColumns& key_b, std::size_t j) const {
        if (counter_) counter_->compared();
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
    int compare_keys(const Table& a, const KeyColumns& key_a, std::size_t i, const Table& b,
                     const KeyColumns& key_b, std::size_t j) const {
        if (counter_) counter_->compared();
        const bool same_store = a.store() == b.store();
        for (std::size_t k = 0; k < key_a.size(); ++k) {
            Cell x = (*key_a[k])[i], y = (*key_b[k])[j];
            if (same_store && x == y) continue;
            if (const int order = a.text(x).compare(b.text(y)); order != 0) return order;
        }
        return 0;
    }

    const Table& b_;
    const KeyColumns& key_;
    ComparisonCounter* counter_;  // null for the tool
    RunControl* control_;
    std::vector<Group> slots_;
    std::size_t groups_ = 0;
    std::size_t max_steps_ = 0;
    std::optional<SortedGroups<Index>> sorted_;  // once set, the slots are gone
    std::vector<Index> next_;                    // next row of the same group, or `none`
    std::vector<Index> first_of_;  // first row of each row's group; for a self-join only
    std::size_t pairs_ = 0;
};

}  // namespace natjoin
