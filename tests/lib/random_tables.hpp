// Seeded random tables over a tiny alphabet, so that keys collide and rows repeat.
// Used by the differential join test (core/join_test.cpp) and by sql/random_inputs.cpp,
// which writes whole input files from them for the SQL engine tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference_join.hpp"

namespace natjoin::testing_views {

class RandomTables {
public:
    explicit RandomTables(unsigned seed) : rng_(seed) {}
    // The same, drawing column names from `pool` and values from `alphabet`.
    RandomTables(unsigned seed, Names pool, Names alphabet)
        : rng_(seed), pool_(std::move(pool)), alphabet_(std::move(alphabet)) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Two headers that share exactly `shared` names, each in its own random order.
    std::pair<Names, Names> headers(int shared) {
        Names pool = pool_;
        std::shuffle(pool.begin(), pool.end(), rng_);
        Names left(pool.begin(), pool.begin() + shared), right = left;
        std::size_t next = static_cast<std::size_t>(shared);
        for (int n = below(3); n > 0; --n) left.push_back(pool[next++]);
        for (int n = below(3); n > 0; --n) right.push_back(pool[next++]);
        if (left.empty()) left.push_back(pool[next++]);
        if (right.empty()) right.push_back(pool[next++]);
        std::shuffle(left.begin(), left.end(), rng_);
        std::shuffle(right.begin(), right.end(), rng_);
        return {left, right};
    }

    // Small tables over a tiny alphabet, so that keys collide and rows repeat.
    Plain table(const Names& columns) { return table(columns, below(5) == 0 ? 0 : below(8), 0); }

    // `rows` rows over the tiny alphabet plus `more` further values: larger tables
    // with many distinct keys, for an index that must grow and probe far.
    Plain table(const Names& columns, int rows, int more) {
        Names alphabet = alphabet_;
        for (int v = 0; v < more; ++v) alphabet.push_back(std::to_string(v) + "v");
        Plain t{columns, {}};
        for (int r = 0; r < rows; ++r) {
            if (!t.rows.empty() && below(4) == 0) {  // an exact duplicate of an earlier row
                t.rows.push_back(
                    t.rows[static_cast<std::size_t>(below(static_cast<int>(t.rows.size())))]);
                continue;
            }
            Row row;
            for (std::size_t c = 0; c < columns.size(); ++c)
                row.push_back(
                    alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))]);
            t.rows.push_back(row);
        }
        return t;
    }

private:
    std::mt19937 rng_;
    // At least 7 names: headers() draws up to 3 shared and 2 + 2 more.
    Names pool_{"a", "b", "c", "d", "e", "f", "g", "A", "a "};
    Names alphabet_{"0", "1", "x", " 1"};
};

}  // namespace natjoin::testing_views
