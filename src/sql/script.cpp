// Names from the input never appear in the script as text: the tables come from the
// CSV files with generated column names (r for the row number, c1, c2, ...), and the
// result's header row is built from hexadecimal literals, so that no quote, comment
// marker, line end or client command in a name can change what the script does.
#include "sql/script.hpp"

#include <map>

#include "core/table.hpp"
#include "core/text_form.hpp"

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

// Generated names: a letter and a number (built by appending, which also keeps g++ 12's
// -Wrestrict false positive on "x" + std::to_string away).
std::string numbered(const char* prefix, std::size_t number) {
    std::string out(prefix);
    out.append(std::to_string(number));
    return out;
}
std::string table_id(std::size_t table) { return numbered("t", table + 1); }
std::string alias_id(std::size_t alias) { return numbered("a", alias + 1); }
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

// The fold in steps: SQLite joins at most 64 tables in one SELECT, so a longer fold
// keeps its first 64 operands in a temporary table f1, joins f1 with the next 63 into f2,
// and so on; the last step is the result's SELECT. The other engines take one step.
struct Step {
    std::size_t first, end;  // the operands a<first+1> to a<end> joined in this step
};

std::vector<Step> fold_steps(std::size_t operands, std::size_t max_tables) {
    std::vector<Step> steps;
    for (std::size_t first = 0; first < operands;) {
        const std::size_t end =
            std::min(operands, first + (first == 0 ? max_tables : max_tables - 1));
        steps.push_back({first, end});
        first = end;
    }
    return steps;
}

// How step number `index` names what the earlier steps hold: operand a<k>'s row number
// is f<index>.k<k>, and accumulated column p is f<index>.x<p+1>.
class StepNames {
public:
    StepNames(std::size_t index, const Step& step)
        : previous_(index > 0 ? numbered("f", index) : ""), first_(step.first) {}

    std::string row_number(std::size_t alias) const {
        return alias < first_ ? previous_ + numbered(".k", alias + 1) : alias_id(alias) + ".r";
    }
    std::string column(Source source) const {
        return source.alias < first_ ? previous_ + numbered(".x", source.position + 1)
                                     : column_ref(source);
    }
    const std::string& previous() const { return previous_; }

private:
    std::string previous_;
    std::size_t first_;
};

std::string from_clause(const Plan& plan, const Step& step, const StepNames& names) {
    std::size_t alias = step.first;
    std::string sql = "FROM " + names.previous() + "\n";
    if (names.previous().empty())
        sql = "FROM " + table_id(plan.operands[alias++].table) + " AS " + alias_id(0) + "\n";
    for (; alias < step.end; ++alias) {
        const Operand& operand = plan.operands[alias];
        const std::string table = table_id(operand.table) + " AS " + alias_id(alias);
        if (operand.on.empty()) {
            sql += "  CROSS JOIN " + table + "\n";
            continue;
        }
        sql += "  JOIN " + table + " ON ";
        for (std::size_t k = 0; k < operand.on.size(); ++k) {
            if (k > 0) sql += " AND ";
            sql += column_ref({alias, operand.on[k].first}) + " = " +
                   names.column(operand.on[k].second);
        }
        sql += "\n";
    }
    return sql;
}

// A step before the last: its operands' row numbers and the columns accumulated so far.
std::string step_table(const Plan& plan, std::size_t index, const Step& step) {
    const StepNames names(index, step);
    std::string sql = "CREATE TEMP TABLE " + numbered("f", index + 1) + " AS SELECT ";
    for (std::size_t alias = 0; alias < step.end; ++alias)
        sql +=
            (alias > 0 ? ", " : "") + names.row_number(alias) + " AS " + numbered("k", alias + 1);
    for (const Source& source : plan.accumulated)
        if (source.alias < step.end)
            sql += ", " + names.column(source) + " AS " + numbered("x", source.position + 1);
    return sql + "\n" + from_clause(plan, step, names) + ";\n";
}

// The header row (k0 = 0) and the joined rows (k0 = 1), each with the sort keys k0..kN,
// the row numbers of the fold's operands, and the values v1..vM.
std::string result_rows(Engine engine, const Plan& plan, std::size_t index, const Step& step) {
    const StepNames names(index, step);
    std::string header = "SELECT 0 AS k0", rows = "SELECT 1";
    for (std::size_t alias = 0; alias < plan.operands.size(); ++alias) {
        header += ", 0 AS " + numbered("k", alias + 1);
        rows += ", CAST(" + names.row_number(alias) + " AS BIGINT)";
    }
    for (std::size_t k = 0; k < plan.result_names.size(); ++k) {
        header += ", " + text_literal(engine, plan.result_names[k]) + " AS " + numbered("v", k + 1);
        rows += ", " + names.column(plan.result_sources[k]);
    }
    return header + "\nUNION ALL\n" + rows + "\n" + from_clause(plan, step, names);
}

// Engines without a limit on the tables of one SELECT: the whole fold in one step.
std::string result_rows(Engine engine, const Plan& plan) {
    return result_rows(engine, plan, 0, Step{0, plan.operands.size()});
}

std::string list(const char* prefix, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k <= to; ++k) out += (k > from ? ", " : "") + numbered(prefix, k);
    return out;
}

std::string column_list(std::size_t count, const char* type) {
    std::string out = "r " + std::string(type);
    for (std::size_t k = 1; k <= count; ++k) out += ", " + numbered("c", k) + " " + type;
    return out;
}

std::string sqlite_script(const Plan& plan, const std::vector<CsvTable>& tables) {
    std::string sql = ".bail on\n.headers off\n.mode list\n.separator \",\" \"\\n\"\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string id = table_id(t);
        sql += "CREATE TEMP TABLE " + id + " (" +
               column_list(tables[t].column_names.size(), "TEXT") + ");\n";
        sql += ".import --csv --skip 1 --schema temp " + id + ".csv " + id + "\n";
    }
    // The shell's CSV mode quotes a field only when it must; every field is quoted here.
    std::string line;
    for (std::size_t k = 1; k <= plan.result_names.size(); ++k)
        line += std::string(k > 1 ? " || ',' || " : "") + "'\"' || replace(" + numbered("v", k) +
                ", '\"', '\"\"') || '\"'";
    const std::vector<Step> steps = fold_steps(plan.operands.size(), 64);
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) sql += step_table(plan, k, steps[k]);
    sql += ".output result.csv\nSELECT " + line + "\nFROM (\n" +
           result_rows(Engine::sqlite, plan, steps.size() - 1, steps.back()) + ")\nORDER BY " +
           list("k", 0, plan.operands.size()) + ";\n.output stdout\n";
    return sql;
}

std::string duckdb_script(const Plan& plan, const std::vector<CsvTable>& tables) {
    constexpr std::size_t default_max_line_size = 2097152;
    // A default collation (set in ~/.duckdbrc, say) would make "a" equal "A".
    std::string sql = "RESET default_collation;\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        std::string columns = "'r': 'VARCHAR'";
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
    sql += "COPY (\nSELECT " + list("v", 1, plan.result_names.size()) + "\nFROM (\n" +
           result_rows(Engine::duckdb, plan) + ") AS u\nORDER BY " +
           list("k", 0, plan.operands.size()) +
           "\n) TO 'result.csv' (FORMAT csv, HEADER false, DELIMITER ',', QUOTE '\"', "
           "ESCAPE '\"', FORCE_QUOTE *, NEW_LINE '\\n');\n";
    return sql;
}

std::string postgres_script(const Plan& plan, const std::vector<CsvTable>& tables) {
    const std::string csv = "FORMAT csv, DELIMITER ',', QUOTE '\"', ESCAPE '\"', ENCODING 'UTF8'";
    // The fold's first join, T1 with itself on all its columns, gives back as many rows
    // as T1 has, but the planner takes the columns as independent, expects a handful of
    // rows, and would then join them by nested loop: minutes where a hash join takes
    // seconds. A cross join, whose only plan is a nested loop, still gets one.
    std::string sql =
        "\\set ON_ERROR_STOP on\nSET client_encoding = 'UTF8';\nSET enable_nestloop = off;\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string id = table_id(t);
        sql += "CREATE TEMPORARY TABLE " + id + " (" +
               column_list(tables[t].column_names.size(), "text") + ");\n";
        sql += "\\copy " + id + " FROM '" + id + ".csv' WITH (" + csv + ", HEADER true)\n";
        // Temporary tables are never analysed on their own; without row counts the planner
        // guesses vast results and compiles the query (JIT) for seconds.
        sql += "ANALYZE " + id + ";\n";
    }
    // \copy takes one line, so the rows are a view and the line only orders them.
    sql += "CREATE TEMPORARY VIEW result_rows AS\n" + result_rows(Engine::postgres, plan) + ";\n";
    sql += "\\copy (SELECT " + list("v", 1, plan.result_names.size()) +
           " FROM result_rows ORDER BY " + list("k", 0, plan.operands.size()) +
           ") TO 'result.csv' WITH (" + csv + ", FORCE_QUOTE *)\n";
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

std::string sql_script(Engine engine, const std::vector<std::size_t>& query,
                       const std::vector<CsvTable>& tables) {
    const Plan plan = make_plan(query, tables);
    std::string head = "-- Written by natjoin-sql for " + std::string(engine_name(engine)) +
                       ". Run it from this folder; it writes result.csv (see README.txt).\n";
    switch (engine) {
        case Engine::sqlite: return head + sqlite_script(plan, tables);
        case Engine::duckdb: return head + duckdb_script(plan, tables);
        case Engine::postgres: return head + postgres_script(plan, tables);
    }
    return head;
}

}  // namespace natjoin
