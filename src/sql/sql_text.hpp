// The SQL text that the three SQL engines' scripts share: generated names, the fold's
// steps as temporary tables and the last SELECT, in each engine's dialect. Names from
// the input reach the text only as hexadecimal literals. Tested in tests/sql/sql_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sql/fold_plan.hpp"

namespace natjoin {

// Where the engines' SQL differs inside the shared statements.
struct SqlDialect {
    std::string (*text_literal)(const std::string& hex_digits);  // text of exactly those bytes
    const char* create_temporary_table;
    bool compares_wide_keys_as_arrays;  // a join on many columns as one array equality
    bool analyzes_step_tables;
    bool selects_lines;  // the last SELECT carries each result line as one CSV text
};

// Generated names: a letter and a number.
std::string numbered(const char* prefix, std::size_t number);
std::string table_id(std::size_t table);  // t1, t2, ...
// prefix<from>, ..., prefix<to>, joined by ", ".
std::string list(const char* prefix, std::size_t from, std::size_t to);
// "r ROW_TYPE, c1 TYPE, ..., c<count> TYPE".
std::string column_list(std::size_t count, const char* row_type, const char* type);

// The statements of every step before the last, each keeping its rows in a temporary table.
std::string steps_before_last(const SqlDialect& dialect, const Plan& plan,
                              const std::vector<Step>& steps);

// The last step's rows: the header row (every key 0, before any row's) and the joined
// rows, with sort keys k1, k2, ... and either the result's values v1, v2, ... or, where
// the dialect selects lines, the whole CSV line.
std::string result_rows(const SqlDialect& dialect, const Plan& plan,
                        const std::vector<Step>& steps);

}  // namespace natjoin
