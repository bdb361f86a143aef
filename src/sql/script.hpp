// The script that natjoin-sql writes: a pure function from the query and the column
// lists of the CSV files to the text of query.sql for one engine, and README.txt.
// Tested in tests/sql_test.cpp, and on the real engines by tests/sql/run.sh.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

enum class Engine { sqlite, duckdb, postgres };

std::optional<Engine> engine_named(std::string_view name);
const char* engine_name(Engine engine);

// One CSV file, t1.csv, t2.csv, ...: a header row, then rows of a row number and the
// values in the order of `column_names` (the order of the input's header line).
struct CsvTable {
    std::vector<std::string> column_names;
    std::size_t longest_line = 0;  // in bytes, line feed included
};

// The script for `engine`. `query` holds, for each name of the query line in order, the
// index of its table in `tables` (t1.csv is index 0).
std::string sql_script(Engine engine, const std::vector<std::size_t>& query,
                       const std::vector<CsvTable>& tables);

// README.txt: how to run the script, and the commands that write it for the other
// engines. `input_path` is shown in shell quotes.
std::string readme_text(Engine engine, const std::string& input_path, std::size_t table_count);

// `text` in single quotes for a POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace natjoin
