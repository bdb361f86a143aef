// README.txt of a folder that natjoin-sql writes.
#include "sql/script.hpp"

namespace natjoin {
namespace {

const char* client_command(Engine engine) {
    switch (engine) {
        case Engine::sqlite: return "sqlite3 -bail < query.sql";
        case Engine::duckdb: return "duckdb < query.sql";
        case Engine::postgres: return "psql -X -v ON_ERROR_STOP=1 -f query.sql";
    }
    return "";
}

const char* client_note(Engine engine) {
    switch (engine) {
        case Engine::sqlite: return "It needs the sqlite3 command-line client (3.32 or newer).\n";
        case Engine::duckdb:
            return "The script holds SQL statements only, so DuckDB's libraries run the same\n"
                   "text as its command-line client.\n";
        case Engine::postgres:
            return "psql (13 or newer) connects as usual (PGHOST, PGDATABASE, ...). The script\n"
                   "uses temporary tables only, so nothing is left on the server, and psql\n"
                   "itself reads and writes the files in this folder.\n";
    }
    return "";
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readme_text(Engine engine, const std::string& input_path, std::size_t table_count) {
    std::string text = "This folder was written by natjoin-sql for " +
                       std::string(engine_name(engine)) + ".\nIt holds the query's " +
                       std::to_string(table_count) + " table" + (table_count == 1 ? "" : "s") +
                       " as CSV files (t1.csv, ... in the order in which\nthe query first "
                       "names them, each row led by its row number) and query.sql,\nwhich "
                       "joins them as natjoin does.\n\nRun the script from this folder:\n\n    " +
                       client_command(engine) + "\n\n" + client_note(engine) +
                       "\nIt writes result.csv: the result's column names as its first row, "
                       "then the\nresult's rows in natjoin's order, every field in double "
                       "quotes.\n\nThe script for another engine is written into a new or empty "
                       "folder DIR by:\n\n";
    for (Engine other : {Engine::sqlite, Engine::duckdb, Engine::postgres})
        if (other != engine)
            text += "    natjoin-sql --engine " + std::string(engine_name(other)) + " " +
                    shell_quote(input_path) + " DIR\n";
    return text;
}

}  // namespace natjoin
