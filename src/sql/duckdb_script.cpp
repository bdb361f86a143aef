// The script for DuckDB: SQL statements only, so that its client and its libraries
// run it alike. Tested in tests/sql/sql_test.cpp and tests/sql/run.sh.
#include "sql/engine.hpp"
#include "sql/script.hpp"
#include "sql/sql_text.hpp"

namespace natjoin {
namespace {

// A DuckDB text literal: the bytes as a blob, decoded.
std::string duckdb_text(const std::string& hex) { return "decode(from_hex('" + hex + "'))"; }

// Both steps_before_last and result_rows get this one dialect, so the earlier steps and the final
// query are written under the same settings.
constexpr SqlDialect duckdb{.text_literal = duckdb_text,
                            .create_temporary_table = "CREATE TEMPORARY TABLE ",
                            .compares_wide_keys_as_arrays = false,
                            .analyzes_step_tables = false,
                            .selects_lines = false};

// Builds the script in the order it must run: collation reset, one temporary table per CSV file,
// the earlier steps, then a COPY around the last step's rows. steps must not be empty, since
// steps.back() is read for the sort keys.
std::string duckdb_script(const Plan& plan, const std::vector<CsvTable>& tables,
                          const std::vector<Step>& steps) {
    const std::string head =
        "-- Written by natjoin-sql for duckdb. Run it from this folder; it writes "
        "result.csv (see README.txt).\n";
    constexpr std::size_t default_max_line_size = 2097152;
    // A default collation (set in ~/.duckdbrc, say) would make "a" equal "A".
    std::string sql = "RESET default_collation;\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // With detection off, these types are final: r is read as a number, while the others stay
        // text, so 007 is not turned into 7.
        std::string columns = "'r': 'BIGINT'";
        for (std::size_t k = 1; k <= tables[t].column_names.size(); ++k)
            columns += ", '" + numbered("c", k) + "': 'VARCHAR'";
        // The limit is only ever raised: a longest line of 500 keeps 2097152, one of 3000000 gives
        // 3000001.
        const std::size_t max_line = std::max(default_max_line_size, tables[t].longest_line + 1);
        // With allow_quoted_nulls off, a quoted empty field stays an empty string and a bare one
        // is NULL. With null_padding off, a line short of fields is an error instead of being
        // filled with NULLs.
        sql += "CREATE TEMPORARY TABLE " + table_id(t) + " AS SELECT * FROM read_csv('" +
               table_id(t) +
               ".csv', auto_detect = false, header = true, delim = ',', quote = '\"', "
               "escape = '\"', new_line = '\\n', encoding = 'utf-8', allow_quoted_nulls = false, "
               "null_padding = false, max_line_size = " +
               std::to_string(max_line) + ", columns = {" + columns + "});\n";
    }
    sql += steps_before_last(duckdb, plan, steps);
    // The k columns only order the rows; the outer SELECT keeps them out of result.csv.
    // FORCE_QUOTE * quotes each value but NULL, so an empty string is written as "" and NULL as
    // nothing.
    sql += "COPY (\nSELECT " + list("v", 1, plan.result_names.size()) + " FROM (\n" +
           result_rows(duckdb, plan, steps) + ") AS u\nORDER BY " +
           list("k", 1, key_count(steps.back())) +
           "\n) TO 'result.csv' (FORMAT csv, HEADER false, DELIMITER ',', QUOTE '\"', "
           "ESCAPE '\"', FORCE_QUOTE *, NEW_LINE '\\n');\n";
    return head + sql;
}

}  // namespace

// The name query.sql also stands in run_line and in the text of duckdb_node_runner, and run.mjs in
// run_note, so a renaming has to change them together.
const Engine duckdb_engine{
    .name = "duckdb",
    .shown = "DuckDB",
    .script_file = "query.sql",
    .script_runner =
        "is for duckdb: DuckDB's command-line client runs it, and so do its\n"
        "libraries, as it holds SQL statements only.\n",
    .run_line = "duckdb < query.sql",
    // DuckDB's client is not in Debian; its library for Node.js is, through npm.
    .run_note =
        "\nWhere DuckDB's command-line client is not at hand (Debian has none), its\n"
        "library for Node.js runs the script too, through run.mjs, from this folder:\n"
        "\n    npm install @duckdb/node-api\n    node run.mjs\n",
    .needs_utf8 = true,
    .stores_rows = false,
    .limits = {.table_columns = no_limit,
               .select_entries = no_limit,
               .sort_keys_are_entries = false,
               .result_columns_selected = true,
               .step_tables = 16,
               .join_columns = no_limit,
               .row_bytes = 0,
               .table_line_bytes = 0,
               .result_line_bytes = 0,
               .spare_bytes = 0},
    .write_script = duckdb_script,
    .runner_file = "run.mjs",
    .write_runner = duckdb_node_runner,
};

}  // namespace natjoin
