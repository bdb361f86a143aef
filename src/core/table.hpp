// The table model: `Table` and its header and row parsers, with the natural join and
// cross product as its operations (core/join.cpp). The text form is in
// core/text_form.hpp. Tested in tests/core/table_test.cpp and tests/core/join_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_store.hpp"

namespace natjoin {

// A line that a parser cannot accept; the caller adds where the line came from.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JoinOptions;

// A built join that would not fit in the memory that the process may still take,
// refused before it took it: `rows` of the result, when they were counted first,
// and the bytes it `needs` against those `available` (unknown when the allocator
// itself failed).
class JoinTooLarge : public std::bad_alloc {
public:
    JoinTooLarge(std::optional<std::size_t> rows, std::uint64_t needs,
                 std::optional<std::uint64_t> available)
        : rows_(rows), needs_(needs), available_(available) {}
    std::optional<std::size_t> rows() const { return rows_; }
    std::uint64_t needs() const { return needs_; }
    std::optional<std::uint64_t> available() const { return available_; }
    const char* what() const noexcept override { return "out of memory for a join"; }

private:
    std::optional<std::size_t> rows_;
    std::uint64_t needs_;
    std::optional<std::uint64_t> available_;
};

// A named table of text cells, held column by column. A plain value: copies are
// independent. Invariants: every name in `column_names` has its entry in `columns`,
// names are distinct, all columns have the same length, and no cell read by
// `set_value` is empty or holds a comma.
class Table {
public:
    using Column = std::vector<Cell>;

    Table();
    // A fresh table whose cells may point into `store` instead of copying text.
    explicit Table(std::shared_ptr<TextStore> store);

    std::map<std::string, Column> columns;
    std::vector<std::string> column_names;
    std::string name;

    // Reads a header line such as "emp(name, dept_id)" into `name` and the columns.
    void set_key(std::string_view line);
    // Appends one row from a row line such as "ann,1"; an empty line adds nothing.
    void set_value(std::string_view line);

    // Adds an empty column; the name must be new.
    Column& add_column(const std::string& column_name);
    std::size_t row_count() const;
    std::string_view text(Cell cell) const { return store_->text(cell); }
    // The storage that this table's cells point into; shared by copies, append-only.
    const std::shared_ptr<TextStore>& store() const { return store_; }

    // The natural join of `a` and `b` on their shared column names, or their cross
    // product when they share none. Rows come left-major, right-minor; the result
    // is named "result".
    static Table join(const Table& a, const Table& b);
    static Table join(const Table& a, const Table& b, const JoinOptions& options);
    // The cross product of `a` and `b`, which share no column name.
    static Table direct_thing(const Table& a, const Table& b);

private:
    std::shared_ptr<TextStore> store_;
};

// Appends rows to one table, looking its columns up once for many rows.
// The table's columns must not change while the appender is in use.
class RowAppender {
public:
    explicit RowAppender(Table& table);
    // As `Table::set_value`.
    void append(std::string_view line);
    // Appends the row whose values `split_row` split from `line`, a row line of the table.
    void append(std::string_view line, const std::vector<std::string_view>& values);

private:
    Table& table_;
    std::vector<Table::Column*> targets_;  // in `column_names` order
    std::vector<std::string_view> values_;
};

// Splits a row line of table `table_name` into its values, or throws FormatError when
// a value is empty or the number of values is neither 0 (an empty line) nor
// `column_count`. The values point into `line`.
void split_row(std::string_view line, const std::string& table_name, std::size_t column_count,
               std::vector<std::string_view>& values);

// Whether a row line reads like a header line such as "u(a, b)": a "(" before its
// first comma, and ")" last.
bool reads_like_header(std::string_view line);

}  // namespace natjoin
