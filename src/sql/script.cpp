// Names from the input never appear in the script as text: the tables come from the
// CSV files with generated column names (r for the row number, c1, c2, ...), and the
// result's header row is built from hexadecimal literals, so that no quote, comment
// marker, line end or client command in a name can change what the script does.
//
// The fold is joined in steps of a few dozen tables. A step orders its rows by the row
// numbers of its tables, left first; a step before the last keeps its rows in a
// temporary table with their rank in that order, and the next step orders by that rank
// and its own tables' row numbers: natjoin's nested-loop order, with sort keys and
// script text that grow no faster than the query.
#include "sql/script.hpp"

#include <limits>
#include <map>
#include <stdexcept>

#include "core/grouped.hpp"
#include "core/quote.hpp"
#include "core/table.hpp"
#include "core/text_form.hpp"
#include "sql/text.hpp"

namespace natjoin {
namespace {

// Where a column of the accumulated table comes from: column `column` of alias `alias`;
// `position` is its place among the accumulated columns.
struct Source {
    std::size_t alias, column, position = 0;
};

// One operand of the fold: alias a1 is the first table, joined with itself as a2, then
// the others. `on` pairs a column of this alias with the accumulated column it equals.
struct Operand {
    std::size_t table;
    std::vector<std::pair<std::size_t, Source>> on;
};

struct Plan {
    std::vector<Operand> operands;
    std::vector<Source> accumulated;        // in the order in which the fold adds them
    std::vector<std::string> result_names;  // natjoin's order: bytewise
    std::vector<Source> result_sources;
};

Plan make_plan(const std::vector<std::size_t>& query, const std::vector<CsvTable>& tables) {
    Plan plan;
    std::vector<std::string> names;
    std::vector<Source> sources;
    std::map<std::string, std::size_t> accumulated;  // name -> position in `names`
    std::vector<std::size_t> fold{query.front()};
    fold.insert(fold.end(), query.begin(), query.end());
    for (std::size_t alias = 0; alias < fold.size(); ++alias) {
        Operand operand{fold[alias], {}};
        const std::vector<std::string>& columns = tables[fold[alias]].column_names;
        for (std::size_t column = 0; column < columns.size(); ++column) {
            auto [entry, added] = accumulated.try_emplace(columns[column], names.size());
            if (!added) {
                operand.on.emplace_back(column, sources[entry->second]);
                continue;
            }
            sources.push_back({alias, column, names.size()});
            names.push_back(columns[column]);
        }
        plan.operands.push_back(std::move(operand));
    }
    for (std::size_t k : name_order(names)) {
        plan.result_names.push_back(names[k]);
        plan.result_sources.push_back(sources[k]);
    }
    plan.accumulated = std::move(sources);
    return plan;
}

// What each engine takes, found by running the clients that tests/sql/run.sh installs:
// sqlite3 3.40.1 (Debian 12), psql and PostgreSQL 15, DuckDB 1.5 (@duckdb/node-api).
// Each limit was found by growing one statement until the engine refused it.
struct Limits {
    const char* engine;  // as messages name it
    // Columns of a table. sqlite3: CREATE TEMP TABLE t with 2,001 columns gives "too many
    // columns on t". PostgreSQL: 1,601 give "tables can have at most 1600 columns", for
    // a view as well. DuckDB: 300,000 run.
    std::size_t table_columns;
    // Entries of a SELECT. sqlite3: 2,001 columns give "too many columns in result set",
    // also in a UNION ALL and beside a window function, whose sort keys do not count;
    // 2,001 ORDER BY terms give "too many terms in ORDER BY clause". PostgreSQL: 1,665
    // columns give "target lists can have at most 1664 entries", and ORDER BY keys that
    // are not selected count as entries (one column and 1,664 keys are refused). DuckDB:
    // 300,000 columns and 30,000 sort keys run.
    std::size_t select_entries;
    bool sort_keys_are_entries;
    // sqlite3's last SELECT carries each result line as one text; the others' carry the
    // result's columns, which COPY quotes.
    bool result_columns_selected;
    // Tables joined in one SELECT. sqlite3: 65 give "at most 64 tables in a join". The
    // others take more; their number is the fastest found for join(t,u,t,...,t) of 5,000
    // names over tables of three and two rows: DuckDB takes 4.5 s in steps of 16, 5 s in
    // steps of 12 or 24, 18 s in steps of 8 and 25 s in steps of 64; PostgreSQL 0.5 s in
    // steps of 64 and 0.8 s in steps of 16 (with the settings of postgres_script).
    std::size_t step_tables;
    // Bytes of a stored row, 0 for no limit. PostgreSQL: a row of 1,357 text columns of
    // 5 bytes, 388 of 20 bytes or 453 of 24 bytes or more gives "row is too big: size
    // 8168, maximum size 8160" (postgres_stored_bytes says why).
    std::size_t row_bytes;
    // Bytes of a line of a CSV file that the engine loads, and of a result line, counted
    // from the longest value of each column; 0 for no limit. Beside each line the engine
    // holds `spare_bytes` a column (and 1,024 in all for a result line's sort keys):
    // sqlite3 a header of up to 5 bytes a value where the line has 2 quotes and a comma,
    // PostgreSQL 4 bytes and up to 3 of alignment a value where a sorted row is a tuple.
    // sqlite3: length(zeroblob(1000000000)) runs, 1000000001 bytes or a concatenation of
    // 1,000,000,002 give "string or blob too big", in a text or a row. PostgreSQL: \copy
    // loads a line of 1,073,741,767 bytes; one of 1,073,741,807 gives "invalid memory
    // alloc request size 1073741860"; COPY TO writes a line of 1,072,000,007 bytes, and
    // one of 1,200,000,007 gives "Cannot enlarge string buffer containing 600000001 bytes
    // by 600000000 more bytes" (1,073,741,822 at most, a string's limit).
    std::size_t table_line_bytes;
    std::size_t result_line_bytes;
    std::size_t spare_bytes;
};
// Not limits: each engine limits the depth of an expression (sqlite3 refuses a chain of
// 1,000 ANDs or of 1,001 concatenations with "Expression tree is too large (maximum
// depth 1000)", DuckDB one of 994 concatenations), so long chains are written as
// balanced trees; PostgreSQL and DuckDB run 30,000 ANDs, and a join on 1,999 columns
// runs on sqlite3 as a tree.

constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

const Limits& limits_of(Engine engine) {
    static const Limits sqlite{.engine = "sqlite3",
                               .table_columns = 2000,
                               .select_entries = 2000,
                               .sort_keys_are_entries = false,
                               .result_columns_selected = false,
                               .step_tables = 64,
                               .row_bytes = 0,
                               .table_line_bytes = 1000000000,
                               .result_line_bytes = 1000000000,
                               .spare_bytes = 2};
    static const Limits postgres{.engine = "PostgreSQL",
                                 .table_columns = 1600,
                                 .select_entries = 1664,
                                 .sort_keys_are_entries = true,
                                 .result_columns_selected = true,
                                 .step_tables = 64,
                                 .row_bytes = 8160,
                                 .table_line_bytes = 1073741767,
                                 .result_line_bytes = 1073741822,
                                 .spare_bytes = 6};
    static const Limits duckdb{.engine = "DuckDB",
                               .table_columns = no_limit,
                               .select_entries = no_limit,
                               .sort_keys_are_entries = false,
                               .result_columns_selected = true,
                               .step_tables = 16,
                               .row_bytes = 0,
                               .table_line_bytes = 0,
                               .result_line_bytes = 0,
                               .spare_bytes = 0};
    switch (engine) {
        case Engine::sqlite: return sqlite;
        case Engine::postgres: return postgres;
        case Engine::duckdb: return duckdb;
    }
    return sqlite;
}

// A PostgreSQL row holds a 24-byte header and the 8-byte row number or rank before the
// text columns.
constexpr std::size_t postgres_row_overhead = 32;

// The fold in steps: the first joins a1 with a2..a<end>; each later one joins the rows
// of a1..a<first>, kept in temporary table f<n>, with a<first+1>..a<end>.
struct Step {
    std::size_t first, end;
};

std::size_t key_count(const Step& step) { return step.end - step.first + (step.first > 0); }

// The entries of the last SELECT, and of a step table's SELECT (its rank and the columns
// so far), with `keys` sort keys.
std::size_t last_entries(const Limits& limits, std::size_t result_columns, std::size_t keys) {
    return (limits.result_columns_selected ? result_columns : 1) + keys;
}
std::size_t step_entries(const Limits& limits, std::size_t columns, std::size_t keys) {
    return 1 + columns + (limits.sort_keys_are_entries ? keys : 0);
}

// One step when the whole fold fits one SELECT; else steps of as many tables as fit
// beside the result's columns (at least two: the rows so far and one table), or none.
std::vector<Step> fold_steps(const Limits& limits, std::size_t operands,
                             std::size_t result_columns) {
    if (operands <= limits.step_tables &&
        last_entries(limits, result_columns, operands) <= limits.select_entries)
        return {Step{0, operands}};
    // The widest step table holds at most the result's columns; only PostgreSQL counts
    // its sort keys as entries.
    std::size_t tables = limits.step_tables;
    while (tables >= 2 && (last_entries(limits, result_columns, tables) > limits.select_entries ||
                           (limits.sort_keys_are_entries &&
                            step_entries(limits, result_columns, tables) > limits.select_entries)))
        --tables;
    if (tables < 2) return {};
    std::vector<Step> steps{{0, std::min(operands, tables)}};
    while (steps.back().end < operands) {
        const std::size_t first = steps.back().end;
        steps.push_back({first, std::min(operands, first + tables - 1)});
    }
    return steps;
}

std::string refusal(const Limits& limits, const Plan& plan, const std::vector<CsvTable>& tables) {
    const std::string engine(limits.engine);
    const std::string head = "natjoin-sql: " + engine + " cannot run this query: ";
    for (const CsvTable& table : tables) {
        const std::size_t columns = table.column_names.size();
        if (1 + columns > limits.table_columns)
            return head + "table " + quote(table.name) + " has " + grouped(columns) +
                   " columns, and " + engine + " takes at most " +
                   grouped(limits.table_columns - 1) + " here (" + grouped(limits.table_columns) +
                   " in a table, one of them the row number)";
        if (limits.table_line_bytes > 0 &&
            table.longest_line + limits.spare_bytes * (1 + columns) > limits.table_line_bytes)
            return head + "a line of table " + quote(table.name) + " takes " +
                   grouped(table.longest_line) + " bytes, and " + engine + " loads at most " +
                   grouped(limits.table_line_bytes) + " bytes in a line";
        const std::size_t bytes = postgres_row_overhead + table.postgres_row_bytes;
        if (limits.row_bytes > 0 && bytes > limits.row_bytes)
            return head + "a row of table " + quote(table.name) + " takes " + grouped(bytes) +
                   " bytes, and " + engine + " stores at most " + grouped(limits.row_bytes) +
                   " bytes in a row";
    }
    const std::size_t result_columns = plan.result_names.size();
    if (limits.result_line_bytes > 0) {
        // The spare bytes also cover a step table's row in sqlite3.
        std::size_t line = result_columns - 1;
        for (const Source& source : plan.result_sources) {
            const std::vector<std::size_t>& fields =
                tables[plan.operands[source.alias].table].longest_fields;
            if (source.column < fields.size()) line += fields[source.column];
        }
        if (line + limits.spare_bytes * result_columns + 1024 > limits.result_line_bytes)
            return head + "a line of its result may take " + grouped(line) + " bytes, and " +
                   engine + " writes at most " + grouped(limits.result_line_bytes) +
                   " bytes in a line";
    }
    const std::vector<Step> steps = fold_steps(limits, plan.operands.size(), result_columns);
    if (steps.empty())
        return head + "its result has " + grouped(result_columns) + " columns, and " + engine +
               " takes at most " +
               grouped(limits.select_entries - 2 - (limits.sort_keys_are_entries ? 1 : 0)) +
               " here (" + grouped(limits.select_entries) +
               " entries in a SELECT, less the sort keys of natjoin's order)";
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        std::size_t columns = 0, bytes = postgres_row_overhead;
        for (const Source& source : plan.accumulated) {
            if (source.alias >= steps[k].end) continue;
            ++columns;
            const std::vector<std::size_t>& column_bytes =
                tables[plan.operands[source.alias].table].postgres_column_bytes;
            if (source.column < column_bytes.size()) bytes += column_bytes[source.column];
        }
        const std::string where =
            "its fold of " + grouped(plan.operands.size()) + " tables goes in steps, and ";
        const std::string after = "the temporary table after the first " + grouped(steps[k].end);
        if (1 + columns > limits.table_columns)
            return head + where + after + " has " + grouped(columns) + " columns; " + engine +
                   " takes at most " + grouped(limits.table_columns - 1) + " there (" +
                   grouped(limits.table_columns) + " in a table, one of them the rows' rank)";
        if (limits.row_bytes > 0 && bytes > limits.row_bytes)
            return head + where + "a row of " + after + " may take " + grouped(bytes) + " bytes; " +
                   engine + " stores at most " + grouped(limits.row_bytes) + " bytes in a row";
    }
    return "";
}

// Generated names: a letter and a number (built by appending, which also keeps g++ 12's
// -Wrestrict false positive on "x" + std::to_string away).
std::string numbered(const char* prefix, std::size_t number) {
    std::string out(prefix);
    out.append(std::to_string(number));
    return out;
}
std::string table_id(std::size_t table) { return numbered("t", table + 1); }
std::string alias_id(std::size_t alias) { return numbered("a", alias + 1); }
std::string step_id(std::size_t step) { return numbered("f", step + 1); }
std::string column_ref(Source source) {
    return alias_id(source.alias) + numbered(".c", source.column + 1);
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// A text literal holding exactly `bytes`, written in ASCII letters and digits only.
std::string text_literal(Engine engine, std::string_view bytes) {
    switch (engine) {
        case Engine::sqlite: return "CAST(X'" + hex(bytes) + "' AS TEXT)";
        case Engine::duckdb: return "decode(from_hex('" + hex(bytes) + "'))";
        case Engine::postgres: return "convert_from(decode('" + hex(bytes) + "', 'hex'), 'UTF8')";
    }
    return "";
}

// Appends terms[from, to) joined by `op`: a plain chain of up to 16 terms, else its two
// halves in parentheses, so that the expression's depth grows with the logarithm of the
// number of terms and the text with the number.
void append_tree(std::string& out, const std::vector<std::string>& terms, std::size_t from,
                 std::size_t to, const char* op) {
    if (to - from <= 16) {
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) out += op;
            out += terms[k];
        }
        return;
    }
    const std::size_t middle = from + (to - from) / 2;
    out += '(';
    append_tree(out, terms, from, middle, op);
    out += ')';
    out += op;
    out += '(';
    append_tree(out, terms, middle, to, op);
    out += ')';
}

std::string tree(const std::vector<std::string>& terms, const char* op) {
    std::string out;
    append_tree(out, terms, 0, terms.size(), op);
    return out;
}

// How a step names what the steps before it hold: the rank f<n>.k and the accumulated
// column p as f<n>.x<p+1>.
class StepNames {
public:
    StepNames(std::size_t index, const Step& step)
        : previous_(index > 0 ? step_id(index - 1) : ""), step_(step) {}

    std::string column(Source source) const {
        return source.alias < step_.first ? previous_ + numbered(".x", source.position + 1)
                                          : column_ref(source);
    }
    // The sort keys of the step, in natjoin's order: the rank of the rows so far, then
    // the row numbers of the step's tables.
    std::vector<std::string> keys() const {
        std::vector<std::string> keys;
        if (step_.first > 0) keys.push_back(previous_ + ".k");
        for (std::size_t alias = step_.first; alias < step_.end; ++alias)
            keys.push_back(alias_id(alias) + ".r");
        return keys;
    }
    const std::string& previous() const { return previous_; }

private:
    std::string previous_;
    Step step_;
};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) out += (k > 0 ? ", " : "") + items[k];
    return out;
}

// PostgreSQL plans a join on many equal columns slowly: merge joins on each ordering of
// the columns, 21 s for a table of 1,599 columns joined with itself. Compared as one
// array, the columns make one hash key, and the same join takes 0.3 s.
constexpr std::size_t postgres_columns_compared_one_by_one = 32;

// The ON condition of `alias`: each shared column equals its value so far.
std::string on_condition(Engine engine, const Operand& operand, std::size_t alias,
                         const StepNames& names) {
    std::vector<std::string> mine, theirs;
    for (const auto& [column, source] : operand.on) {
        mine.push_back(column_ref({alias, column}));
        theirs.push_back(names.column(source));
    }
    if (engine == Engine::postgres && mine.size() > postgres_columns_compared_one_by_one)
        return "ARRAY[" + joined(mine) + "] = ARRAY[" + joined(theirs) + "]";
    for (std::size_t k = 0; k < mine.size(); ++k) mine[k] += " = " + theirs[k];
    return tree(mine, " AND ");
}

std::string from_clause(Engine engine, const Plan& plan, const Step& step, const StepNames& names) {
    std::size_t alias = step.first;
    std::string sql = "FROM " + names.previous() + "\n";
    if (names.previous().empty())
        sql = "FROM " + table_id(plan.operands[alias++].table) + " AS " + alias_id(0) + "\n";
    for (; alias < step.end; ++alias) {
        const Operand& operand = plan.operands[alias];
        const std::string table = table_id(operand.table) + " AS " + alias_id(alias);
        if (operand.on.empty())
            sql += "  CROSS JOIN " + table + "\n";
        else
            sql += "  JOIN " + table + " ON " + on_condition(engine, operand, alias, names) + "\n";
    }
    return sql;
}

std::string list(const char* prefix, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k <= to; ++k) out += (k > from ? ", " : "") + numbered(prefix, k);
    return out;
}

// A step before the last: its rows' rank in natjoin's order and the columns so far, into
// temporary table f<index+1>, which replaces the previous step's.
std::string step_table(Engine engine, const Plan& plan, std::size_t index, const Step& step) {
    const StepNames names(index, step);
    const std::string id = step_id(index);
    std::string sql =
        std::string(engine == Engine::sqlite ? "CREATE TEMP TABLE " : "CREATE TEMPORARY TABLE ") +
        id + " AS SELECT ROW_NUMBER() OVER (ORDER BY " + joined(names.keys()) + ") AS k";
    for (const Source& source : plan.accumulated)
        if (source.alias < step.end)
            sql += ", " + names.column(source) + " AS " + numbered("x", source.position + 1);
    sql += "\n" + from_clause(engine, plan, step, names) + ";\n";
    if (index > 0) sql += "DROP TABLE " + names.previous() + ";\n";
    // The planner would otherwise guess the size of the next join's input.
    if (engine == Engine::postgres) sql += "ANALYZE " + id + ";\n";
    return sql;
}

// The header row (every key 0, before any row's) and the joined rows with their sort
// keys k1, k2, ... and either the result's values v1, v2, ... or, for sqlite3, the
// whole CSV line.
std::string result_rows(Engine engine, const Plan& plan, std::size_t index, const Step& step) {
    const StepNames names(index, step);
    const std::vector<std::string> keys = names.keys();
    std::string header = "SELECT ", rows = "SELECT " + joined(keys);
    for (std::size_t k = 1; k <= keys.size(); ++k)
        header += (k > 1 ? ", 0 AS " : "0 AS ") + numbered("k", k);
    if (engine == Engine::sqlite) {
        // Every field in double quotes, a quote inside doubled, as the CSV files have it.
        std::string line;
        std::vector<std::string> terms{"'\"'"};
        for (std::size_t k = 0; k < plan.result_names.size(); ++k) {
            if (k > 0) {
                line += ',';
                terms.push_back("'\",\"'");
            }
            append_csv_field(line, plan.result_names[k]);
            terms.push_back("replace(" + names.column(plan.result_sources[k]) + ", '\"', '\"\"')");
        }
        terms.push_back("'\"'");
        header += ", " + text_literal(engine, line) + " AS line";
        rows += ", " + tree(terms, " || ");
    } else {
        for (std::size_t k = 0; k < plan.result_names.size(); ++k) {
            header +=
                ", " + text_literal(engine, plan.result_names[k]) + " AS " + numbered("v", k + 1);
            rows += ", " + names.column(plan.result_sources[k]);
        }
    }
    return header + "\nUNION ALL\n" + rows + "\n" + from_clause(engine, plan, step, names);
}

std::string column_list(std::size_t count, const char* row_type, const char* type) {
    std::string out = "r " + std::string(row_type);
    for (std::size_t k = 1; k <= count; ++k) out += ", " + numbered("c", k) + " " + type;
    return out;
}

std::string steps_before_last(Engine engine, const Plan& plan, const std::vector<Step>& steps) {
    std::string sql;
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) sql += step_table(engine, plan, k, steps[k]);
    return sql;
}

std::string sqlite_script(const Plan& plan, const std::vector<CsvTable>& tables,
                          const std::vector<Step>& steps) {
    std::string sql = ".bail on\n.headers off\n.mode list\n.separator \",\" \"\\n\"\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string id = table_id(t);
        sql += "CREATE TEMP TABLE " + id + " (" +
               column_list(tables[t].column_names.size(), "INTEGER", "TEXT") + ");\n";
        sql += ".import --csv --skip 1 --schema temp " + id + ".csv " + id + "\n";
    }
    sql += steps_before_last(Engine::sqlite, plan, steps);
    // The shell's CSV mode quotes a field only when it must, so the script writes the lines.
    sql += ".output result.csv\nSELECT line FROM (\n" +
           result_rows(Engine::sqlite, plan, steps.size() - 1, steps.back()) + ")\nORDER BY " +
           list("k", 1, key_count(steps.back())) + ";\n.output stdout\n";
    return sql;
}

std::string duckdb_script(const Plan& plan, const std::vector<CsvTable>& tables,
                          const std::vector<Step>& steps) {
    constexpr std::size_t default_max_line_size = 2097152;
    // A default collation (set in ~/.duckdbrc, say) would make "a" equal "A".
    std::string sql = "RESET default_collation;\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        std::string columns = "'r': 'BIGINT'";
        for (std::size_t k = 1; k <= tables[t].column_names.size(); ++k)
            columns += ", '" + numbered("c", k) + "': 'VARCHAR'";
        const std::size_t max_line = std::max(default_max_line_size, tables[t].longest_line + 1);
        sql += "CREATE TEMPORARY TABLE " + table_id(t) + " AS SELECT * FROM read_csv('" +
               table_id(t) +
               ".csv', auto_detect = false, header = true, delim = ',', quote = '\"', "
               "escape = '\"', new_line = '\\n', encoding = 'utf-8', allow_quoted_nulls = false, "
               "null_padding = false, max_line_size = " +
               std::to_string(max_line) + ", columns = {" + columns + "});\n";
    }
    sql += steps_before_last(Engine::duckdb, plan, steps);
    sql += "COPY (\nSELECT " + list("v", 1, plan.result_names.size()) + " FROM (\n" +
           result_rows(Engine::duckdb, plan, steps.size() - 1, steps.back()) + ") AS u\nORDER BY " +
           list("k", 1, key_count(steps.back())) +
           "\n) TO 'result.csv' (FORMAT csv, HEADER false, DELIMITER ',', QUOTE '\"', "
           "ESCAPE '\"', FORCE_QUOTE *, NEW_LINE '\\n');\n";
    return sql;
}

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
    sql += steps_before_last(Engine::postgres, plan, steps);
    // COPY to the client's standard output, which \g sends to the file: unlike \copy, it
    // may span lines, and its rows need no view (a view is a table of at most 1,600
    // columns, where a SELECT has up to 1,664).
    sql += "COPY (\nSELECT " + list("v", 1, plan.result_names.size()) + " FROM (\n" +
           result_rows(Engine::postgres, plan, steps.size() - 1, steps.back()) +
           ") AS u\nORDER BY " + list("k", 1, key_count(steps.back())) + "\n) TO STDOUT WITH (" +
           csv + ", FORCE_QUOTE *) \\g result.csv\n";
    return sql;
}

}  // namespace

std::optional<Engine> engine_named(std::string_view name) {
    for (Engine engine : {Engine::sqlite, Engine::duckdb, Engine::postgres})
        if (name == engine_name(engine)) return engine;
    return std::nullopt;
}

const char* engine_name(Engine engine) {
    switch (engine) {
        case Engine::sqlite: return "sqlite";
        case Engine::duckdb: return "duckdb";
        case Engine::postgres: return "postgres";
    }
    return "";
}

std::string engine_refusal(Engine engine, const std::vector<std::size_t>& query,
                           const std::vector<CsvTable>& tables) {
    return refusal(limits_of(engine), make_plan(query, tables), tables);
}

std::string sql_script(Engine engine, const std::vector<std::size_t>& query,
                       const std::vector<CsvTable>& tables) {
    const Plan plan = make_plan(query, tables);
    const std::vector<Step> steps =
        fold_steps(limits_of(engine), plan.operands.size(), plan.result_names.size());
    if (steps.empty()) throw std::logic_error("sql_script: a query that engine_refusal refuses");
    std::string head = "-- Written by natjoin-sql for " + std::string(engine_name(engine)) +
                       ". Run it from this folder; it writes result.csv (see README.txt).\n";
    switch (engine) {
        case Engine::sqlite: return head + sqlite_script(plan, tables, steps);
        case Engine::duckdb: return head + duckdb_script(plan, tables, steps);
        case Engine::postgres: return head + postgres_script(plan, tables, steps);
    }
    return head;
}

}  // namespace natjoin
