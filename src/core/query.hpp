// The query line and the lookup of its names, shared by natjoin and natjoin-sql:
// reading and checking the query line, splitting it into names, and the message for
// a name that no table has. Tested in tests/natjoin/evaluate_test.cpp and by tests/cases.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote.hpp"
#include "core/run_error.hpp"

namespace natjoin {

// A fault in the content of the input: "PATH:LINE: MESSAGE", status 1.
RunError input_fault(const std::string& path, std::size_t line_number, const std::string& message);

// Names between "join(" and the last character of the line, which is dropped
// whatever it is; commas split, nothing is trimmed.
std::vector<std::string> query_names(std::string_view query_line);

// "; write ... in lower case" when `line` begins with "join(" in other letter case.
std::string query_word_case_hint(std::string_view line);

// Reads up to the first non-empty line and checks that it is a query line. `Lines` is
// a line reader: `bool next(std::string_view&)` and `std::size_t number()`.
template <typename Lines>
std::string_view read_query_line(Lines& lines, const std::string& path) {
    std::string_view line;
    do {
        if (!lines.next(line))
            throw input_fault(path, std::max<std::size_t>(lines.number(), 1),
                              "the input has no query line; expected a first line such as "
                              "\"join(emp,dept)\"");
    } while (line.empty());
    if (!line.starts_with("join("))
        throw input_fault(path, lines.number(),
                          "the query line " + quote(line) +
                              " does not begin with \"join(\"; expected e.g. \"join(emp,dept)\"" +
                              query_word_case_hint(line));
    if (line == "join(")
        throw input_fault(path, lines.number(),
                          "the query line names no table; expected e.g. \"join(emp,dept)\"");
    return line;
}

// A row line that reads like a header line, "u(a)" read as a row of "t": the block
// before it lacks its empty line. Kept by the name before its "(".
struct HeaderLikeRow {
    std::size_t line_number = 0;
    std::string table_name;  // the table it was read into
};
using HeaderLikeRows = std::map<std::string, HeaderLikeRow, std::less<>>;

// Throws for the first name of `names` that is not in `table_names`, saying which
// table was probably meant, or which row line holds the header that was meant.
void check_names(const std::string& path, std::size_t query_line_number,
                 std::string_view query_line, const std::vector<std::string>& names,
                 const std::set<std::string>& table_names,
                 const HeaderLikeRows& header_like_rows = {});

}  // namespace natjoin
