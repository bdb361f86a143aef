// The fold's steps and the refusals of a query past an engine's limits (limits.hpp).
// Tested in tests/sql/sql_test.cpp.
#include "sql/limits.hpp"

#include <algorithm>
#include <numeric>

#include "core/grouped.hpp"
#include "core/quote.hpp"

namespace natjoin {
namespace {

// A PostgreSQL row holds a 24-byte header and the 8-byte row number or rank before the
// text columns.
constexpr std::size_t postgres_row_overhead = 32;

// The entries of the last SELECT, and of a step table's SELECT (its rank and the columns
// so far), with `keys` sort keys.
std::size_t last_entries(const Limits& limits, std::size_t result_columns, std::size_t keys) {
    return (limits.result_columns_selected ? result_columns : 1) + keys;
}
std::size_t step_entries(const Limits& limits, std::size_t columns, std::size_t keys) {
    return 1 + columns + (limits.sort_keys_are_entries ? keys : 0);
}

// The columns of each operand of a step's join: the previous step table's rank and
// the columns so far, if any, then each table's row number and columns.
std::vector<std::size_t> operand_columns(const Plan& plan, const std::vector<CsvTable>& tables,
                                         Step step) {
    std::vector<std::size_t> columns;
    if (step.first > 0) {
        std::size_t kept = 1;
        for (const Source& source : plan.accumulated) kept += source.alias < step.first;
        columns.push_back(kept);
    }
    for (std::size_t alias = step.first; alias < step.end; ++alias)
        columns.push_back(1 + tables[plan.operands[alias].table].column_names.size());
    return columns;
}

// The most columns that a join below the step's top may hand to a hash or a sort, of
// operands of `all` columns in all: those of every operand but one (the last where the
// step is joined as written, else the narrowest) and one sort key.
std::size_t stored_columns(const std::vector<std::size_t>& columns, std::size_t all,
                           bool as_written) {
    if (columns.size() < 3) return 0;
    const std::size_t left_out =
        as_written ? columns.back() : *std::min_element(columns.begin(), columns.end());
    return all - left_out + 1;
}

// The pairs of columns that a step's join compares.
std::size_t join_pairs(const Plan& plan, Step step) {
    std::size_t pairs = 0;
    for (std::size_t alias = step.first; alias < step.end; ++alias)
        pairs += plan.operands[alias].on.size();
    return pairs;
}

// `as_written`: the fold goes in steps, which PostgreSQL joins in their written order
// (postgres_script sets join_collapse_limit then).
bool join_fits(const Limits& limits, const Plan& plan, const std::vector<CsvTable>& tables,
               Step step, bool as_written) {
    const std::vector<std::size_t> columns = operand_columns(plan, tables, step);
    const std::size_t all = std::accumulate(columns.begin(), columns.end(), std::size_t{0});
    return all <= limits.join_columns && join_pairs(plan, step) <= limits.join_pairs &&
           stored_columns(columns, all, as_written) <= limits.stored_join_columns;
}

// The steps of at most `tables` tables each, each as long as its join's columns allow.
std::vector<Step> steps_of(const Limits& limits, const Plan& plan,
                           const std::vector<CsvTable>& tables, std::size_t most) {
    const std::size_t operands = plan.operands.size();
    std::vector<Step> steps;
    for (std::size_t first = 0; first < operands;) {
        // A later step's first table is the previous step's table.
        std::size_t end = std::min(operands, first + most - (first > 0));
        while (end > first + 1 + (first == 0) &&
               !join_fits(limits, plan, tables, {first, end}, true))
            --end;
        if (!join_fits(limits, plan, tables, {first, end}, true)) return {};
        steps.push_back({first, end});
        first = end;
    }
    return steps;
}

}  // namespace

std::vector<Step> fold_steps(const Limits& limits, const Plan& plan,
                             const std::vector<CsvTable>& tables) {
    const std::size_t operands = plan.operands.size();
    const std::size_t result_columns = plan.result_names.size();
    if (operands <= limits.step_tables &&
        last_entries(limits, result_columns, operands) <= limits.select_entries &&
        join_fits(limits, plan, tables, {0, operands}, false))
        return {Step{0, operands}};
    // The widest step table holds at most the result's columns; only PostgreSQL counts
    // its sort keys as entries.
    std::size_t most = limits.step_tables;
    while (most >= 2 && (last_entries(limits, result_columns, most) > limits.select_entries ||
                         (limits.sort_keys_are_entries &&
                          step_entries(limits, result_columns, most) > limits.select_entries)))
        --most;
    if (most < 2) return {};
    return steps_of(limits, plan, tables, most);
}

std::string limits_refusal(const char* shown, const Limits& limits, const Plan& plan,
                           const std::vector<CsvTable>& tables) {
    const std::string engine(shown);
    const std::string head = "natjoin-sql: " + engine + " cannot run this query: ";
    for (const CsvTable& table : tables) {
        const std::size_t columns = table.column_names.size();
        if (1 + columns > limits.table_columns)
            return head + "table " + quote(table.name) + " has " + grouped(columns) +
                   " columns, and " + engine + " takes at most " +
                   grouped(limits.table_columns - 1) + " here (" + grouped(limits.table_columns) +
                   " in a table, one of them the row number)";
        if (limits.table_line_bytes > 0 &&
            table.longest_line + limits.spare_bytes * (1 + columns) > limits.table_line_bytes)
            return head + "a line of table " + quote(table.name) + " takes " +
                   grouped(table.longest_line) + " bytes, and " + engine + " loads at most " +
                   grouped(limits.table_line_bytes) + " bytes in a line";
        const std::size_t bytes = postgres_row_overhead + table.postgres_row_bytes;
        if (limits.row_bytes > 0 && bytes > limits.row_bytes)
            return head + "a row of table " + quote(table.name) + " takes " + grouped(bytes) +
                   " bytes, and " + engine + " stores at most " + grouped(limits.row_bytes) +
                   " bytes in a row";
    }
    const std::size_t result_columns = plan.result_names.size();
    if (limits.result_line_bytes > 0) {
        // The spare bytes also cover a step table's row in sqlite3.
        std::size_t line = result_columns - 1;
        for (const Source& source : plan.result_sources) {
            const std::vector<std::size_t>& fields =
                tables[plan.operands[source.alias].table].longest_fields;
            if (source.column < fields.size()) line += fields[source.column];
        }
        if (line + limits.spare_bytes * result_columns + 1024 > limits.result_line_bytes)
            return head + "a line of its result may take " + grouped(line) + " bytes, and " +
                   engine + " writes at most " + grouped(limits.result_line_bytes) +
                   " bytes in a line";
    }
    const std::vector<Step> steps = fold_steps(limits, plan, tables);
    if (steps.empty())
        return head + "its result has " + grouped(result_columns) + " columns, and " + engine +
               " takes at most " +
               grouped(limits.select_entries - 2 - (limits.sort_keys_are_entries ? 1 : 0)) +
               " here (" + grouped(limits.select_entries) +
               " entries in a SELECT, less the sort keys of natjoin's order)";
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        std::size_t columns = 0, bytes = postgres_row_overhead;
        for (const Source& source : plan.accumulated) {
            if (source.alias >= steps[k].end) continue;
            ++columns;
            const std::vector<std::size_t>& column_bytes =
                tables[plan.operands[source.alias].table].postgres_column_bytes;
            if (source.column < column_bytes.size()) bytes += column_bytes[source.column];
        }
        const std::string where =
            "its fold of " + grouped(plan.operands.size()) + " tables goes in steps, and ";
        const std::string after = "the temporary table after the first " + grouped(steps[k].end);
        if (1 + columns > limits.table_columns)
            return head + where + after + " has " + grouped(columns) + " columns; " + engine +
                   " takes at most " + grouped(limits.table_columns - 1) + " there (" +
                   grouped(limits.table_columns) + " in a table, one of them the rows' rank)";
        if (limits.row_bytes > 0 && bytes > limits.row_bytes)
            return head + where + "a row of " + after + " may take " + grouped(bytes) + " bytes; " +
                   engine + " stores at most " + grouped(limits.row_bytes) + " bytes in a row";
    }
    return "";
}

}  // namespace natjoin
