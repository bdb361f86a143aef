// The fold that every engine's script runs, as data: which column of which operand
// the result so far is joined on, and the result's columns in natjoin's order. Built
// from the query and the CSV files' column lists; tested in tests/sql/sql_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sql/script.hpp"

namespace natjoin {

// Where a column of the accumulated table comes from: column `column` of alias `alias`;
// `position` is its place among the accumulated columns.
struct Source {
    std::size_t alias, column, position = 0;
};

// One operand of the fold: alias a1 is the first table, joined with itself as a2, then
// the others. `on` pairs a column of this alias with the accumulated column it equals.
struct Operand {
    std::size_t table;
    std::vector<std::pair<std::size_t, Source>> on;
};

struct Plan {
    std::vector<Operand> operands;
    std::vector<Source> accumulated;        // in the order in which the fold adds them
    std::vector<std::string> result_names;  // natjoin's order: bytewise
    std::vector<Source> result_sources;
};

Plan make_plan(const std::vector<std::size_t>& query, const std::vector<CsvTable>& tables);

// The fold in steps: the first joins a1 with a2..a<end>; each later one joins the rows
// of a1..a<first>, kept in temporary table f<n>, with a<first+1>..a<end>.
struct Step {
    std::size_t first, end;
};

// The sort keys of a step: the rank of the rows so far, if any, and its tables' row numbers.
inline std::size_t key_count(const Step& step) { return step.end - step.first + (step.first > 0); }

}  // namespace natjoin
