// The joins that a run needs besides `Table::join` and `Table::direct_thing`
// (core/table.hpp): the check that lets the fold skip a join, and the last join written
// as its rows are found. Tested in tests/join_test.cpp and tests/hostile_keys_test.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "core/line_sink.hpp"
#include "core/step_tally.hpp"
#include "core/table.hpp"

namespace natjoin {

class RowHasher;          // core/row_hash.hpp
class ComparisonCounter;  // core/row_index.hpp
class JoinedRows;         // core/joined_rows.hpp

// What a join is given besides its operands; the defaults are the tool's.
struct JoinOptions {
    StepTally* tally = nullptr;                // counts the rows built or written
    const RowHasher* hasher = nullptr;         // null: the tool's seeded hash
    ComparisonCounter* comparisons = nullptr;  // told of each key comparison (tests)
    // The bytes that the process may still take, asked before the rows of a large
    // built join are allocated; null: no bound but the allocator's.
    std::uint64_t (*available_memory)() = nullptr;
};

// Whether no two rows of `table` are equal; then the table is its own natural self-join.
bool rows_distinct(const Table& table, const JoinOptions& options = {});

// The text form of `Table::join(a, b)`, written while the join is computed, without
// holding the joined table in memory; the tally, when given, learns the row count.
// When `a` is `b`, `a_distinct` may tell what rows_distinct(a) is.
void write_join(LineSink& sink, const Table& a, const Table& b, const JoinOptions& options = {},
                std::optional<bool> a_distinct = std::nullopt);
// The same for the joined rows `a`; `a_distinct` applies when a.whole_table() is `b`.
void write_join(LineSink& sink, const JoinedRows& a, const Table& b,
                const JoinOptions& options = {}, std::optional<bool> a_distinct = std::nullopt);

}  // namespace natjoin
