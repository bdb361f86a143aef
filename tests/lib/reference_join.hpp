// The tests' plain table (its name, columns and rows as strings) and the join written
// as plainly as possible over it, the reference that core/join_test.cpp,
// core/hostile_keys_test.cpp and fuzz/run_fuzzer.cpp compare the tool's joins with.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace natjoin::testing_views {

using Names = std::vector<std::string>;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

struct Plain {
    Names columns;
    Rows rows;
    std::string name{};  // where it matters
};

// The nested loop: every row of `a` against every row of `b`, left-major; a pair is
// kept when the columns that the two share hold the same texts. The result, named
// "result", has a's columns, then b's columns that a lacks. Gives up (no result) when
// `work` pairs have been looked at; `work` is left with what remains.
inline std::optional<Plain> reference_join(const Plain& a, const Plain& b, std::size_t& work) {
    std::vector<std::pair<std::size_t, std::size_t>> shared;  // (column in a, column in b)
    Plain out{a.columns, {}, "result"};
    std::vector<std::size_t> b_only;
    for (std::size_t cb = 0; cb < b.columns.size(); ++cb) {
        bool found = false;
        for (std::size_t ca = 0; ca < a.columns.size(); ++ca)
            if (a.columns[ca] == b.columns[cb]) {
                shared.emplace_back(ca, cb);
                found = true;
            }
        if (!found) {
            b_only.push_back(cb);
            out.columns.push_back(b.columns[cb]);
        }
    }
    // The shared values numbered first, so that a pair costs one comparison.
    std::map<Row, std::size_t> numbers;
    auto key_numbers = [&](const Plain& t, bool left) {
        std::vector<std::size_t> keys;
        for (const Row& row : t.rows) {
            Row key;
            for (auto [ca, cb] : shared) key.push_back(row[left ? ca : cb]);
            keys.push_back(numbers.emplace(key, numbers.size()).first->second);
        }
        return keys;
    };
    const std::vector<std::size_t> key_a = key_numbers(a, true), key_b = key_numbers(b, false);
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        for (std::size_t j = 0; j < b.rows.size(); ++j) {
            if (work == 0) return std::nullopt;
            --work;
            if (key_a[i] != key_b[j]) continue;
            Row row = a.rows[i];
            for (std::size_t cb : b_only) row.push_back(b.rows[j][cb]);
            out.rows.push_back(std::move(row));
        }
    return out;
}

inline Plain reference_join(const Plain& a, const Plain& b) {
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return *reference_join(a, b, unbounded);
}

}  // namespace natjoin::testing_views
