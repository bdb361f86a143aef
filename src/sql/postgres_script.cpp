// The script for psql and PostgreSQL: \copy loads the CSV files, COPY ... \g writes
// result.csv. Tested in tests/sql/sql_test.cpp and tests/sql/run.sh.
#include "sql/engine.hpp"
#include "sql/sql_text.hpp"

namespace natjoin {
namespace {

// A PostgreSQL text literal: the bytes decoded from hexadecimal, read as UTF-8.
std::string postgres_text(const std::string& hex) {
    return "convert_from(decode('" + hex + "', 'hex'), 'UTF8')";
}

constexpr SqlDialect postgres{.text_literal = postgres_text,
                              .create_temporary_table = "CREATE TEMPORARY TABLE ",
                              .compares_wide_keys_as_arrays = true,
                              .analyzes_step_tables = true,
                              .selects_lines = false};

// psql opens result.csv only at the end, with the rights of the user it runs as, often
// not the folder's owner: without this check it would load every table first and then
// fail. The shell command is the script's own text; it creates no file.
std::string postgres_result_check() {
    return "\\set result_writable `if [ -e result.csv ]; then [ -w result.csv ]; else [ -w . ]; "
           "fi && echo true || echo false`\n"
           "\\if :result_writable\n\\else\n"
           "DO $$ BEGIN RAISE EXCEPTION 'psql cannot write result.csv in this folder: run it "
           "from the folder of query.sql as a user who may write there (see README.txt)'; "
           "END $$;\n\\endif\n";
}

std::string postgres_script(const Plan& plan, const std::vector<CsvTable>& tables,
                            const std::vector<Step>& steps) {
    const std::string head =
        "-- Written by natjoin-sql for postgres. Run it from this folder; it writes "
        "result.csv (see README.txt).\n";
    const std::string csv = "FORMAT csv, DELIMITER ',', QUOTE '\"', ESCAPE '\"', ENCODING 'UTF8'";
    // The fold's first join, T1 with itself on all its columns, gives back as many rows
    // as T1 has, but the planner takes the columns as independent, expects a handful of
    // rows, and would then join them by nested loop: minutes where a hash join takes
    // seconds. A cross join, whose only plan is a nested loop, still gets one.
    // The nested loops that remain are costed so high that the server compiles the query
    // (JIT) for them: 11 s for join(t,u) with a cross join and 100 columns, which runs in
    // 0.08 s uncompiled, and the compiling server does not stop when asked to.
    std::string sql =
        "\\set ON_ERROR_STOP on\nSET client_encoding = 'UTF8';\nSET enable_nestloop = off;\n"
        "SET jit = off;\n" +
        postgres_result_check();
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string id = table_id(t);
        sql += "CREATE TEMPORARY TABLE " + id + " (" +
               column_list(tables[t].column_names.size(), "bigint", "text") + ");\n";
        sql += "\\copy " + id + " FROM '" + id + ".csv' WITH (" + csv + ", HEADER true)\n";
        // Temporary tables are never analysed on their own; without row counts the planner
        // guesses vast results and compiles the query (JIT) for seconds.
        sql += "ANALYZE " + id + ";\n";
    }
    // A fold in steps is joined in its own order already; planning each step's tables in
    // other orders made a fold of 5,000 tables take 10.2 s instead of 0.5 s.
    if (steps.size() > 1) sql += "SET join_collapse_limit = 1;\n";
    sql += steps_before_last(postgres, plan, steps);
    // COPY to the client's standard output, which \g sends to the file: unlike \copy, it
    // may span lines, and its rows need no view (a view is a table of at most 1,600
    // columns, where a SELECT has up to 1,664).
    sql += "COPY (\nSELECT " + list("v", 1, plan.result_names.size()) + " FROM (\n" +
           result_rows(postgres, plan, steps) + ") AS u\nORDER BY " +
           list("k", 1, key_count(steps.back())) + "\n) TO STDOUT WITH (" + csv +
           ", FORCE_QUOTE *) \\g result.csv\n";
    return head + sql;
}

// psql is often run as another user (the server's, on Debian), which writes result.csv
// with its own rights; and it prints a count after every COPY.
constexpr const char* psql_note =
    "\npsql connects as usual (PGHOST, PGUSER, PGDATABASE, ...). The script uses\n"
    "temporary tables only, so nothing is left on the server.\n"
    "\npsql itself reads the CSV files and writes result.csv, with the rights of the\n"
    "user it runs as. Run as another user (runuser -u postgres -- psql ..., say),\n"
    "it must be allowed to read and write in this folder; where it may read but not\n"
    "write, the script stops at once, before it loads a table, with \"psql cannot\n"
    "write result.csv in this folder\". Give that user the folder first\n"
    "(as root: chown -R postgres: .), or run psql as yourself, with PGHOST naming\n"
    "the server and PGUSER a role of yours (which a superuser makes with\n"
    "createuser).\n"
    "\npsql prints COPY and a count after each CSV file that it loads: the table's\n"
    "rows. After result.csv, the count is the lines written, the header row and the\n"
    "result's rows: COPY 5 for a result of 4 rows.\n";

}  // namespace

const Engine postgres_engine{
    .name = "postgres",
    .shown = "PostgreSQL",
    .script_file = "query.sql",
    .script_runner = "is for postgres: PostgreSQL's client psql (13 or newer) runs it.\n",
    .run_line = "psql -X -v ON_ERROR_STOP=1 -f query.sql",
    .run_note = psql_note,
    .needs_utf8 = true,
    .stores_rows = true,
    .limits = {.table_columns = 1600,
               .select_entries = 1664,
               .sort_keys_are_entries = true,
               .result_columns_selected = true,
               .step_tables = 64,
               .join_columns = 32767,
               .stored_join_columns = 1664,
               .row_bytes = 8160,
               .table_line_bytes = 1073741767,
               .result_line_bytes = 1073741822,
               .spare_bytes = 6},
    .write_script = postgres_script,
    .runner_file = nullptr,
    .write_runner = nullptr,
};

}  // namespace natjoin
