// README.txt of a folder that natjoin-sql writes. Table names and the input's path are
// shown as in the messages (quote, quote_path), so that a byte that a terminal acts on
// reaches the screen as an escape when someone prints the file.
#include "core/grouped.hpp"
#include "core/quote.hpp"
#include "sql/script.hpp"

namespace natjoin {
namespace {

const char* engine_line(Engine engine) {
    switch (engine) {
        case Engine::sqlite:
            return "is for sqlite: the sqlite3 command-line client (3.32 or newer) runs it.\n";
        case Engine::duckdb:
            return "is for duckdb: DuckDB's command-line client runs it, and so do its\n"
                   "libraries, as it holds SQL statements only.\n";
        case Engine::postgres:
            return "is for postgres: PostgreSQL's client psql (13 or newer) runs it.\n";
    }
    return "";
}

const char* client_command(Engine engine) {
    switch (engine) {
        case Engine::sqlite: return "sqlite3 -bail < query.sql";
        case Engine::duckdb: return "duckdb < query.sql";
        case Engine::postgres: return "psql -X -v ON_ERROR_STOP=1 -f query.sql";
    }
    return "";
}

// DuckDB's client is not in Debian; its library for Node.js is, through npm.
const char* duckdb_note(Engine engine) {
    if (engine != Engine::duckdb) return "";
    return "\nWhere DuckDB's command-line client is not at hand (Debian has none), its\n"
           "library for Node.js runs the script too, through run.mjs, from this folder:\n"
           "\n    npm install @duckdb/node-api\n    node run.mjs\n";
}

// psql is often run as another user (the server's, on Debian), which writes result.csv
// with its own rights; and it prints a count after every COPY.
const char* client_note(Engine engine) {
    if (engine != Engine::postgres) return "";
    return "\npsql connects as usual (PGHOST, PGUSER, PGDATABASE, ...). The script uses\n"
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
}

// Whether `path` shows in a message exactly as it is, but for its backslashes, so that
// a shell command can hold it in single quotes.
bool shows_as_is(std::string_view path) {
    std::string doubled;
    for (char c : path) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return escaped(path) == doubled;
}

std::string rows_line(std::size_t number, const CsvTable& table) {
    return "    t" + std::to_string(number) + ".csv holds table " + quote(table.name) + ": " +
           grouped(table.rows) + (table.rows == 1 ? " row\n" : " rows\n");
}

std::string other_engines(Engine engine, const std::string& input_path, bool input_read_again) {
    const bool quoted = input_read_again && shows_as_is(input_path);
    std::string text;
    if (!input_read_again)
        text =
            "The scripts for the other engines need the input again, as a file: natjoin-sql\n"
            "read it from " +
            quote_path(input_path) +
            ", which does not give it a second time. With the\n"
            "input saved as FILE, each is written into a new or empty folder DIR by:\n\n";
    else if (quoted)
        text =
            "From the folder in which natjoin-sql ran, the script for another engine is\n"
            "written into a new or empty folder DIR by:\n\n";
    else
        text =
            "From the folder in which natjoin-sql ran, the script for another engine is\n"
            "written into a new or empty folder DIR by these commands, with FILE the\n"
            "input, " +
            quote_path(input_path) + ":\n\n";
    const std::string file = quoted ? shell_quote(input_path) : "FILE";
    for (Engine other : {Engine::sqlite, Engine::duckdb, Engine::postgres})
        if (other != engine)
            text += "    natjoin-sql --engine " + std::string(engine_name(other)) + " " + file +
                    " DIR\n";
    return text;
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readme_text(Engine engine, const std::string& input_path, bool input_read_again,
                        const std::vector<CsvTable>& tables) {
    std::string text = "natjoin-sql wrote this folder from the input " + quote_path(input_path) +
                       ". Its script, query.sql,\n" + engine_line(engine) +
                       "\nThe tables of the query, one CSV file each, in the order in which the "
                       "query\nfirst names them:\n\n";
    for (std::size_t k = 0; k < tables.size(); ++k) text += rows_line(k + 1, tables[k]);
    text +=
        "\nA file's first row holds \"#\" and the table's column names as in the input (the\n"
        "script skips it); each row after it is a row of the table, in the input's order:\n"
        "the \"#\" column is its row number, 1, 2, ..., then come its values.\n"
        "\nRun the script from this folder:\n\n    ";
    text += client_command(engine);
    text +=
        "\n\nIt writes result.csv: the result's column names as its first row, then the\n"
        "result's rows in natjoin's order, every field in double quotes.\n";
    text += duckdb_note(engine);
    text += client_note(engine);
    return text + "\n" + other_engines(engine, input_path, input_read_again);
}

}  // namespace natjoin
