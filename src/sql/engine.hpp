// The engine table: one entry per engine that natjoin-sql writes a script for, with all
// that the rest of the command knows of it. The command line, --help, README.txt and
// the refusals read it; tests/sql/sql_test.cpp checks the completion and the man page
// against it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/fold_plan.hpp"
#include "sql/limits.hpp"

namespace natjoin {

struct Engine {
    const char* name;         // as --engine takes it
    const char* shown;        // as messages name it
    const char* script_file;  // in DIR
    // README.txt: what runs the script (a sentence that follows "Its script, FILE,"), the
    // command that runs it from DIR, and more on running it ("" or paragraphs).
    const char* script_runner;
    const char* run_line;
    const char* run_note;
    bool needs_utf8;   // text that is not valid UTF-8 is refused
    bool stores_rows;  // PostgreSQL's row sizes are measured (limits.row_bytes)
    Limits limits;
    // The whole script, for a fold cut into `steps` (fold_steps of `limits`).
    std::string (*write_script)(const Plan& plan, const std::vector<CsvTable>& tables,
                                const std::vector<Step>& steps);
    // A file that runs the script where the engine's client is missing, or nullptr.
    const char* runner_file;
    std::string (*write_runner)();
};

// The entries, the default (sqlite) first, in the order that --help lists them.
std::span<const Engine* const> engines();
const Engine* engine_named(std::string_view name);
// The engines' names in the table's order: engine_names(", ", " or ") gives "sqlite,
// duckdb, postgres or dask".
std::string engine_names(const char* separator, const char* last_separator);

extern const Engine sqlite_engine, duckdb_engine, postgres_engine, dask_engine;

}  // namespace natjoin
