// Parsing of header and row lines into a table.
// Tested in tests/core/table_test.cpp.
#include "core/table.hpp"

#include <algorithm>
#include <set>

#include "core/quote.hpp"

namespace natjoin {

// Parses header and row lines into a table's columns of cells. The header has to come first,
// because it creates the columns that rows fill, and a RowAppender looks those columns up when it
// is built. Each row line is cut by split_row into views of its values, which the table's
// TextStore then turns into one cell per column.
Table::Table() : store_(std::make_shared<TextStore>()) {}

Table::Table(std::shared_ptr<TextStore> store) : store_(std::move(store)) {}

void Table::set_key(std::string_view line) {
    std::size_t open = line.find('(');
    if (open == std::string_view::npos)
        throw FormatError("header line " + quote(line) +
                          " has no \"(\"; expected a table name and its columns, "
                          "e.g. \"emp(name, dept_id)\"");
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    // The "(" found above means the line is not empty, so this cannot wrap. In "emp(name,
    // dept_id)" it is 17: the first turn takes "name" from 4 to 8, the second starts at 10, past
    // the blank, finds no comma and stops at 17 with "dept_id".
    const std::size_t last = line.size() - 1;
    std::size_t pos = open + 1;
    while (pos < line.size()) {
        // The last character of a header is dropped whatever it is (normally ")").
        std::size_t end = std::min(last, line.find(',', pos));
        std::string_view column = line.substr(pos, end - pos);
        if (!seen.insert(column).second)
            throw FormatError("header names the column " + quote(column) +
                              " twice; every column name must be distinct");
        names.emplace_back(column);
        pos = end + 1;
        while (pos < line.size() && line[pos] == ' ') ++pos;
    }
    if (names.empty())
        throw FormatError("header line " + quote(line) +
                          " names no column; expected e.g. \"emp(name, dept_id)\"");
    // The table changes only from here on, after the whole header has passed, so a FormatError
    // leaves it as it was.
    name = std::string(line.substr(0, open));
    for (const std::string& column : names) add_column(column);
}

void Table::set_value(std::string_view line) { RowAppender(*this).append(line); }

RowAppender::RowAppender(Table& table) : table_(table) {
    // std::map does not move its entries, so these pointers survive the adding of rows.
    for (const std::string& name : table.column_names) targets_.push_back(&table.columns.at(name));
}

bool reads_like_header(std::string_view line) {
    return line.ends_with(')') &&
           line.substr(0, line.find(',')).find('(') != std::string_view::npos;
}

namespace {

// What a row line with the wrong number of values most likely meant.
std::string miscount_hint(std::string_view line) {
    constexpr auto npos = std::string_view::npos;
    if (reads_like_header(line))
        return "; it reads like a header line: a block ends with an empty line, so put one "
               "before it";
    // "a,b" in quotes, as in CSV, is the usual cause.
    if (line.find('"') != npos)
        return "; quotes have no meaning in this format, and a value cannot hold a comma";
    if (line.find(',') == npos && line.find('\t') != npos)
        return "; the row holds tabs but no comma: values are separated by commas, not tabs";
    return "";
}

}  // namespace

void split_row(std::string_view line, const std::string& table_name, std::size_t column_count,
               std::vector<std::string_view>& values) {
    values.clear();
    std::size_t pos = 0;
    while (pos < line.size()) {  // one comma at the very end adds nothing
        // Without a further comma, npos is cut down to the line's length. "ann,1," gives "ann" and
        // "1" and ends at 6; "a,,b" fails at value 2.
        std::size_t comma = std::min(line.find(',', pos), line.size());
        if (comma == pos)
            throw FormatError("value " + std::to_string(values.size() + 1) +
                              " of the row is empty; expected values separated by single "
                              "commas, with at most one comma at the end");
        values.push_back(line.substr(pos, comma - pos));
        pos = comma + 1;
    }
    const std::size_t count = values.size();
    // Only an empty line gives zero values; any other yields one or has thrown above.
    if (count != 0 && count != column_count)
        throw FormatError("row has " + std::to_string(count) + " value" + (count == 1 ? "" : "s") +
                          " but table " + quote(table_name) + " has " +
                          std::to_string(column_count) + " column" +
                          (column_count == 1 ? "" : "s") + miscount_hint(line));
}

void RowAppender::append(std::string_view line) {
    // This throws before any column grows, so a bad row cannot leave columns of unequal length.
    split_row(line, table_.name, targets_.size(), values_);
    append(line, values_);
}

// A line of the input, where every row read from a file lies, is checked once for all
// of its values.
void RowAppender::append(std::string_view line, const std::vector<std::string_view>& values) {
    TextStore& store = *table_.store();
    // in_base checks nothing: it relies on this answer for the whole line, and on values that lie
    // inside it and are not empty, as split_row leaves them.
    if (store.holds(line)) {
        for (std::size_t k = 0; k < values.size(); ++k)
            targets_[k]->push_back(store.in_base(values[k]));
        return;
    }
    for (std::size_t k = 0; k < values.size(); ++k) targets_[k]->push_back(store.add(values[k]));
}

Table::Column& Table::add_column(const std::string& column_name) {
    // try_emplace leaves an existing column untouched, so a repeated name throws without changing
    // the table.
    auto [entry, added] = columns.try_emplace(column_name);
    if (!added) throw std::logic_error("column " + quote(column_name) + " added twice");
    column_names.push_back(column_name);
    return entry->second;
}

std::size_t Table::row_count() const {
    // Columns have equal length, so the first gives the count; front() needs at least one name.
    return column_names.empty() ? 0 : columns.at(column_names.front()).size();
}

}  // namespace natjoin
