// The script for the sqlite3 shell: its dot commands load the CSV files and write
// result.csv, SQL does the fold. Tested in tests/sql/sql_test.cpp and tests/sql/run.sh.
#include "sql/engine.hpp"
#include "sql/sql_text.hpp"

namespace natjoin {
namespace {

// An SQLite text literal: a blob of the bytes, cast.
std::string sqlite_text(const std::string& hex) { return "CAST(X'" + hex + "' AS TEXT)"; }

constexpr SqlDialect sqlite{.text_literal = sqlite_text,
                            .create_temporary_table = "CREATE TEMP TABLE ",
                            .compares_wide_keys_as_arrays = false,
                            .analyzes_step_tables = false,
                            .selects_lines = true};

std::string sqlite_script(const Plan& plan, const std::vector<CsvTable>& tables,
                          const std::vector<Step>& steps) {
    const std::string head =
        "-- Written by natjoin-sql for sqlite. Run it from this folder; it writes "
        "result.csv (see README.txt).\n";
    std::string sql = ".bail on\n.headers off\n.mode list\n.separator \",\" \"\\n\"\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string id = table_id(t);
        sql += "CREATE TEMP TABLE " + id + " (" +
               column_list(tables[t].column_names.size(), "INTEGER", "TEXT") + ");\n";
        sql += ".import --csv --skip 1 --schema temp " + id + ".csv " + id + "\n";
    }
    sql += steps_before_last(sqlite, plan, steps);
    // The shell's CSV mode quotes a field only when it must, so the script writes the lines.
    sql += ".output result.csv\nSELECT line FROM (\n" + result_rows(sqlite, plan, steps) +
           ")\nORDER BY " + list("k", 1, key_count(steps.back())) + ";\n.output stdout\n";
    return head + sql;
}

}  // namespace

const Engine sqlite_engine{
    .name = "sqlite",
    .shown = "sqlite3",
    .script_file = "query.sql",
    .script_runner = "is for sqlite: the sqlite3 command-line client (3.32 or newer) runs it.\n",
    .run_line = "sqlite3 -bail < query.sql",
    .run_note = "",
    .needs_utf8 = false,
    .stores_rows = false,
    .limits = {.table_columns = 2000,
               .select_entries = 2000,
               .sort_keys_are_entries = false,
               .result_columns_selected = false,
               .step_tables = 64,
               .join_columns = no_limit,
               .join_pairs = 20000,
               .row_bytes = 0,
               .table_line_bytes = 1000000000,
               .result_line_bytes = 1000000000,
               .spare_bytes = 2},
    .write_script = sqlite_script,
    .runner_file = nullptr,
    .write_runner = nullptr,
};

}  // namespace natjoin
