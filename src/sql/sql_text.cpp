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
#include "sql/sql_text.hpp"

#include "sql/text.hpp"

namespace natjoin {

// Generated names: a letter and a number (built by appending, which also keeps g++ 12's
// -Wrestrict false positive on "x" + std::to_string away).
std::string numbered(const char* prefix, std::size_t number) {
    std::string out(prefix);
    out.append(std::to_string(number));
    return out;
}
std::string table_id(std::size_t table) { return numbered("t", table + 1); }

namespace {

std::string alias_id(std::size_t alias) { return numbered("a", alias + 1); }
std::string step_id(std::size_t step) { return numbered("f", step + 1); }
std::string column_ref(Source source) {
    return alias_id(source.alias) + numbered(".c", source.column + 1);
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
std::string on_condition(const SqlDialect& dialect, const Operand& operand, std::size_t alias,
                         const StepNames& names) {
    std::vector<std::string> mine, theirs;
    for (const auto& [column, source] : operand.on) {
        mine.push_back(column_ref({alias, column}));
        theirs.push_back(names.column(source));
    }
    if (dialect.compares_wide_keys_as_arrays && mine.size() > postgres_columns_compared_one_by_one)
        return "ARRAY[" + joined(mine) + "] = ARRAY[" + joined(theirs) + "]";
    for (std::size_t k = 0; k < mine.size(); ++k) mine[k] += " = " + theirs[k];
    return tree(mine, " AND ");
}

std::string from_clause(const SqlDialect& dialect, const Plan& plan, const Step& step,
                        const StepNames& names) {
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
            sql += "  JOIN " + table + " ON " + on_condition(dialect, operand, alias, names) + "\n";
    }
    return sql;
}

// A step before the last: its rows' rank in natjoin's order and the columns so far, into
// temporary table f<index+1>, which replaces the previous step's.
std::string step_table(const SqlDialect& dialect, const Plan& plan, std::size_t index,
                       const Step& step) {
    const StepNames names(index, step);
    const std::string id = step_id(index);
    std::string sql(dialect.create_temporary_table);
    sql += id + " AS SELECT ROW_NUMBER() OVER (ORDER BY " + joined(names.keys()) + ") AS k";
    for (const Source& source : plan.accumulated)
        if (source.alias < step.end)
            sql += ", " + names.column(source) + " AS " + numbered("x", source.position + 1);
    sql += '\n';
    sql += from_clause(dialect, plan, step, names) + ";\n";
    if (index > 0) sql += "DROP TABLE " + names.previous() + ";\n";
    // The planner would otherwise guess the size of the next join's input.
    if (dialect.analyzes_step_tables) sql += "ANALYZE " + id + ";\n";
    return sql;
}

std::string last_step_rows(const SqlDialect& dialect, const Plan& plan, std::size_t index,
                           const Step& step) {
    const StepNames names(index, step);
    const std::vector<std::string> keys = names.keys();
    std::string header = "SELECT ", rows = "SELECT " + joined(keys);
    for (std::size_t k = 1; k <= keys.size(); ++k)
        header += (k > 1 ? ", 0 AS " : "0 AS ") + numbered("k", k);
    if (dialect.selects_lines) {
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
        header += ", " + dialect.text_literal(hex_digits(line)) + " AS line";
        rows += ", " + tree(terms, " || ");
    } else {
        for (std::size_t k = 0; k < plan.result_names.size(); ++k) {
            header += ", " + dialect.text_literal(hex_digits(plan.result_names[k])) + " AS " +
                      numbered("v", k + 1);
            rows += ", " + names.column(plan.result_sources[k]);
        }
    }
    return header + "\nUNION ALL\n" + rows + "\n" + from_clause(dialect, plan, step, names);
}

}  // namespace

std::string list(const char* prefix, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k <= to; ++k) out += (k > from ? ", " : "") + numbered(prefix, k);
    return out;
}

std::string column_list(std::size_t count, const char* row_type, const char* type) {
    std::string out = "r " + std::string(row_type);
    for (std::size_t k = 1; k <= count; ++k) out += ", " + numbered("c", k) + " " + type;
    return out;
}

std::string steps_before_last(const SqlDialect& dialect, const Plan& plan,
                              const std::vector<Step>& steps) {
    std::string sql;
    for (std::size_t k = 0; k + 1 < steps.size(); ++k)
        sql += step_table(dialect, plan, k, steps[k]);
    return sql;
}

std::string result_rows(const SqlDialect& dialect, const Plan& plan,
                        const std::vector<Step>& steps) {
    return last_step_rows(dialect, plan, steps.size() - 1, steps.back());
}

}  // namespace natjoin
