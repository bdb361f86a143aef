// Splitting the query line into names, and the "did you mean" part of the message
// for a name that no table has.
#include "core/query.hpp"

#include <algorithm>
#include <numeric>

namespace natjoin {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_but_for_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The edit distance of `a` and `b` (insertions, deletions, substitutions of bytes), or
// `most` + 1 when it is larger; only a band of 2 * most + 1 cells a row is computed,
// so that long names cost little.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t most) {
    const std::size_t over = most + 1;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return over;
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t from = i > most ? i - most : 1, to = std::min(b.size(), i + most);
        std::fill(current.begin(), current.end(), over);
        if (from == 1) current[0] = i;
        std::size_t best = current[0];
        for (std::size_t j = from; j <= to; ++j) {
            current[j] = std::min({previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1),
                                   previous[j] + 1, current[j - 1] + 1, over});
            best = std::min(best, current[j]);
        }
        if (best > most) return over;
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], over);
}

// The one table name nearest to `name` when it is near enough: equal but for letter
// case, or at an edit distance of 1 (names under 5 bytes) or 2, and less than the
// name's length, so that "b" does not suggest "a". "" when none is, or when two are
// equally near, as a guess between them would mislead.
std::string nearest_name(const std::string& name, const std::set<std::string>& table_names) {
    if (name.empty()) return "";
    const std::size_t most = std::min<std::size_t>(name.size() < 5 ? 1 : 2, name.size() - 1);
    std::size_t best = most + 1;
    const std::string* nearest = nullptr;
    bool tie = false;
    for (const std::string& table_name : table_names) {
        const std::size_t distance =
            equal_but_for_case(name, table_name) ? 0 : edit_distance(name, table_name, most);
        if (distance < best) {
            best = distance;
            nearest = &table_name;
            tie = false;
        } else if (distance == best && nearest) {
            tie = true;
        }
    }
    return nearest && !tie ? *nearest : "";
}

std::string header_like_row_cause(const std::string& name, const HeaderLikeRow& row) {
    return "; line " + std::to_string(row.line_number) + " reads like the header of " +
           quote(name) + " but was read as a row of table " + quote(row.table_name) +
           ": a block ends with an empty line, so put one before that header";
}

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// Why `name` (from the query line) may have missed the table that was meant.
std::string probable_cause(const std::string& name, bool is_last, std::string_view query_line,
                           const std::set<std::string>& table_names) {
    const char dropped = query_line.back();  // the query line's last character is dropped
    auto meant = [](const std::string& table_name, const char* why) {
        return "; did you mean " + quote(table_name) + "? " + why;
    };
    for (const std::string& table_name : table_names) {
        if (without_blanks(name) == without_blanks(table_name))
            return meant(table_name, "names are not trimmed");
        if (is_last && name == table_name + ")")
            return meant(table_name, "text after the closing \")\" became part of the last name");
    }
    if (is_last && dropped != ')') {
        const std::string whole = name + dropped;
        if (table_names.contains(whole))
            return meant(whole,
                         "the last character of the query line is always dropped, so end "
                         "it with \")\"");
        return "; the query line does not end with \")\", and its last character is always "
               "dropped";
    }
    if (name.empty())
        return " (two commas in a row, or a comma right before the \")\", give an empty name)";
    const std::string nearest = nearest_name(name, table_names);
    if (nearest.empty()) return "";
    return "; did you mean " + quote(nearest) + "?" +
           (equal_but_for_case(name, nearest) ? " names are case-sensitive" : "");
}

}  // namespace

RunError input_fault(const std::string& path, std::size_t line_number, const std::string& message) {
    return RunError(exit_bad_input,
                    escaped(path) + ":" + std::to_string(line_number) + ": " + message);
}

std::vector<std::string> query_names(std::string_view query_line) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t pos = 5; pos < query_line.size(); ++pos) {
        if (query_line[pos] == ',' || pos + 1 == query_line.size()) {
            names.push_back(std::move(current));
            current.clear();
        } else {
            current += query_line[pos];
        }
    }
    return names;
}

std::string query_word_case_hint(std::string_view line) {
    if (!equal_but_for_case(line.substr(0, 5), "join(")) return "";
    return "; \"join(\" is written in lower case, and table names are case-sensitive too";
}

void check_names(const std::string& path, std::size_t query_line_number,
                 std::string_view query_line, const std::vector<std::string>& names,
                 const std::set<std::string>& table_names, const HeaderLikeRows& header_like_rows) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (table_names.contains(names[k])) continue;
        const auto row = header_like_rows.find(names[k]);
        throw input_fault(
            path, query_line_number,
            "the query names " + quote(names[k]) + " but no table of that name was read" +
                (row != header_like_rows.end()
                     ? header_like_row_cause(names[k], row->second)
                     : probable_cause(names[k], k + 1 == names.size(), query_line, table_names)));
    }
}

}  // namespace natjoin
