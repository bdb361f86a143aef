// The joins that a run needs besides `Table::join` and `Table::direct_thing`
// (core/table.hpp): the check that lets the fold skip a join, and the last join written
// as its rows are found. Tested in tests/core/join_test.cpp and tests/core/hostile_keys_test.cpp.
#pragma once

#include <optional>

#include "core/line_sink.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {

class RowHasher;          // core/row_hash.hpp
class ComparisonCounter;  // core/row_index.hpp
class JoinedRows;         // core/joined_rows.hpp

// What a join is given besides its operands; the defaults are the tool's.
struct JoinOptions {
    // Ticked by every long loop, counting the rows built or written; asked for the
    // memory left before a large built join. Null: no stop, no count, no bound.
    RunControl* control = nullptr;
    const RowHasher* hasher = nullptr;         // null: the tool's seeded hash
    ComparisonCounter* comparisons = nullptr;  // told of each key comparison (tests)
};

// Whether no two rows of `table` are equal; then the table is its own natural self-join.
bool rows_distinct(const Table& table, const JoinOptions& options = {});

// The text form of `Table::join(a, b)`, written while the join is computed, without
// holding the joined table in memory; the control, when given, counts its rows. Throws
// JoinTooLarge, before it writes a line, when its index and hashes would not fit.
// When `a` is `b`, `a_distinct` may tell what rows_distinct(a) is.
void write_join(LineSink& sink, const Table& a, const Table& b, const JoinOptions& options = {},
                std::optional<bool> a_distinct = std::nullopt);
// The same for the joined rows `a`; `a_distinct` applies when a.whole_table() is `b`.
void write_join(LineSink& sink, const JoinedRows& a, const Table& b,
                const JoinOptions& options = {}, std::optional<bool> a_distinct = std::nullopt);

}  // namespace natjoin
