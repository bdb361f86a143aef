// Splitting the query line into names, and the "did you mean" part of the message
// for a name that no table has.
#include "core/query.hpp"

namespace natjoin {
namespace {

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
    return "";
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

void check_names(const std::string& path, std::size_t query_line_number,
                 std::string_view query_line, const std::vector<std::string>& names,
                 const std::set<std::string>& table_names) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!table_names.contains(names[k]))
            throw input_fault(
                path, query_line_number,
                "the query names " + quote(names[k]) + " but no table of that name was read" +
                    probable_cause(names[k], k + 1 == names.size(), query_line, table_names));
}

}  // namespace natjoin
