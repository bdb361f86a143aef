// README.txt of a folder that natjoin-sql writes. Table names and the input's path are
// shown as in the messages (quote, quote_path), so that a byte that a terminal acts on
// reaches the screen as an escape when someone prints the file.
#include "core/grouped.hpp"
#include "core/quote.hpp"
#include "sql/engine.hpp"
#include "sql/script.hpp"

namespace natjoin {
namespace {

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

std::string other_engines(const Engine& engine, const std::string& input_path,
                          bool input_read_again) {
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
    for (const Engine* other : engines())
        if (other != &engine)
            text += "    natjoin-sql --engine " + std::string(other->name) + " " + file + " DIR\n";
    return text;
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readme_text(const Engine& engine, const std::string& input_path, bool input_read_again,
                        const std::vector<CsvTable>& tables) {
    std::string text = "natjoin-sql wrote this folder from the input " + quote_path(input_path) +
                       ". Its script, " + engine.script_file + ",\n" + engine.script_runner +
                       "\nThe tables of the query, one CSV file each, in the order in which the "
                       "query\nfirst names them:\n\n";
    for (std::size_t k = 0; k < tables.size(); ++k) text += rows_line(k + 1, tables[k]);
    text +=
        "\nA file's first row holds \"#\" and the table's column names as in the input (the\n"
        "script skips it); each row after it is a row of the table, in the input's order:\n"
        "the \"#\" column is its row number, 1, 2, ..., then come its values.\n"
        "\nRun the script from this folder:\n\n    ";
    text += engine.run_line;
    text +=
        "\n\nIt writes result.csv: the result's column names as its first row, then the\n"
        "result's rows in natjoin's order, every field in double quotes.\n";
    text += engine.run_note;
    return text + "\n" + other_engines(engine, input_path, input_read_again);
}

}  // namespace natjoin
