// The script that natjoin-sql writes: a pure function from the query and the column
// lists of the CSV files to the text of the script for one engine (engine.hpp), the
// check that the engine can run it, and README.txt. Tested in tests/sql/sql_test.cpp, and on the
// real engines by tests/sql/run.sh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

struct Engine;

// One CSV file, t1.csv, t2.csv, ...: a header row, then rows of a row number and the
// values in the order of `column_names` (the order of the input's header line).
struct CsvTable {
    std::vector<std::string> column_names;
    std::size_t rows = 0;          // the rows after the header row
    std::size_t longest_line = 0;  // in bytes, line feed included
    std::string name;              // the table's name in the input, for messages
    // For PostgreSQL only (postgres_stored_bytes): the most that one row takes in the
    // table that the script loads the file into, and the most that each column's
    // values take.
    std::size_t postgres_row_bytes = 0;
    std::vector<std::size_t> postgres_column_bytes;
    // For each column, the most bytes that one of its values takes as a CSV field, quotes
    // included: its part of a result line.
    std::vector<std::size_t> longest_fields;
};

// Why `engine` cannot run the script for this query: one line that names the engine
// and the limit that the script would pass, or "" when it can run it.
std::string engine_refusal(const Engine& engine, const std::vector<std::size_t>& query,
                           const std::vector<CsvTable>& tables);

// The script for `engine`, for a query that engine_refusal passes. `query` holds, for
// each name of the query line in order, the index of its table in `tables` (t1.csv is
// index 0).
std::string engine_script(const Engine& engine, const std::vector<std::size_t>& query,
                          const std::vector<CsvTable>& tables);

// README.txt: the engine, each CSV file with its table's name and row count, how to run
// the script, and how to write it for the other engines: by a command on `input_path`
// (in shell quotes) when `input_read_again`, as for a regular file named by its path,
// else from the input saved as a file.
std::string readme_text(const Engine& engine, const std::string& input_path, bool input_read_again,
                        const std::vector<CsvTable>& tables);

// run.mjs for the DuckDB engine: runs query.sql from its folder with DuckDB's library
// for Node.js (npm install @duckdb/node-api), for a machine without DuckDB's client.
std::string duckdb_node_runner();

// `text` in single quotes for a POSIX shell.
std::string shell_quote(std::string_view text);

}  // namespace natjoin
