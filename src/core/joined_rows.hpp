// A built join held as row numbers into the tables it came from, not as copies of
// their cells: the fold's result so far, which each join extends in place, so that a
// join costs what its rows and its key need, whatever the width of the result.
// Implemented in core/joined_rows.cpp; tested in tests/join_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/join.hpp"
#include "core/join_pairs.hpp"
#include "core/table.hpp"

namespace natjoin {

// For each row of a built join, the row of one table that it comes from. Rows taken in
// order (row r is row r) keep no numbers, so that a join whose every left row matches
// once, the usual lookup of a foreign key, costs nothing for the left table's rows.
class RowNumbers {
public:
    // The first `count` rows in order, numbering rows of a table of `table_rows` rows.
    explicit RowNumbers(std::size_t table_rows, std::size_t count = 0)
        : wide_(table_rows > std::numeric_limits<std::uint32_t>::max()), size_(count) {}

    std::size_t size() const { return size_; }
    bool in_order() const { return in_order_; }
    std::size_t operator[](std::size_t r) const {
        if (in_order_) return r;
        return wide_ ? wide_rows_[r] : narrow_rows_[r];
    }
    // The bytes that `count` numbers take once they leave the order.
    std::size_t bytes_for(std::size_t count) const {
        return count * (wide_ ? sizeof(std::uint64_t) : sizeof(std::uint32_t));
    }
    // Where the numbers go once they leave the order, `count` numbers are room enough.
    void plan(std::size_t count) { planned_ = count; }
    void push_back(std::size_t row) {
        if (in_order_) {
            if (row == size_) {
                ++size_;
                return;
            }
            leave_order();
        }
        if (wide_)
            wide_rows_.push_back(row);
        else
            narrow_rows_.push_back(static_cast<std::uint32_t>(row));
        ++size_;
    }
    // Row r becomes the row that row `through[r]` was; `through` is not in order.
    void compose(const RowNumbers& through);

private:
    void leave_order();

    bool wide_;
    bool in_order_ = true;
    std::size_t size_;
    std::size_t planned_ = 0;
    std::vector<std::uint32_t> narrow_rows_;
    std::vector<std::uint64_t> wide_rows_;
};

// The rows of a fold's joins so far: its columns are the first table's, then each
// joined table's new ones, each read through the row numbers of the table it is in.
class JoinedRows {
public:
    // The rows of `table` as they are. The table must outlive this.
    explicit JoinedRows(const Table& table);

    // Becomes its natural join with `b` (the cross product when they share no column),
    // in nested-loop order. `b` must outlive this. Throws JoinTooLarge when the rows
    // would not fit in the memory that `options.control` tells.
    void join(const Table& b, const JoinOptions& options = {});

    std::size_t row_count() const { return rows_; }
    const std::vector<std::string>& column_names() const { return names_; }
    // The table these rows are, when they are still one table's rows in order; else null.
    const Table* whole_table() const;

    // Where column k (in `column_names` order) of row r is.
    struct ColumnSource {
        const Table* table;
        const Table::Column* column;
        const RowNumbers* rows;
        Cell cell(std::size_t r) const { return (*column)[(*rows)[r]]; }
    };
    // Valid until the next join.
    ColumnSource source(std::size_t k) const;

    // The shared columns (in this one's order) and the other columns of `b`.
    JoinColumns columns_with(const Table& b) const;
    // Hands the pairs of rows of the join with `b` to `out`, as join_pairs does.
    template <JoinConsumer Out>
    void pairs_with(const Table& b, const JoinColumns& columns, const JoinOptions& options,
                    Out& out) const {
        if (columns.shared.empty()) return cross_pairs(rows_, b.row_count(), out);
        std::optional<Table> gathered;
        const Table& a = key_table(columns.shared, gathered, options.control);
        check_fits(options.control, matching_bytes(a, b, out.needs_count()), std::nullopt);
        join_pairs(a, b, columns, options, out);
    }

    // A table of the cells, named "result", its texts in the first table's store.
    Table to_table() const;

private:
    struct Part {
        const Table* table;
        RowNumbers rows;
    };
    struct Where {
        std::size_t part;
        const Table::Column* column;
    };
    // The key columns' cells, one row per joined row: the table that holds them all in
    // order when there is one, else a copy of just those cells in `gathered`.
    const Table& key_table(const std::vector<std::string>& shared, std::optional<Table>& gathered,
                           RunControl* control) const;
    void add_part(const Table& table, RowNumbers rows, const std::vector<std::string>& names);

    std::vector<Part> parts_;
    std::vector<std::string> names_;
    std::vector<Where> where_;                             // in `names_` order
    std::unordered_map<std::string, std::size_t> column_;  // a name's place in `names_`
    std::size_t rows_;
    std::size_t part_bytes_ = 0;  // the bytes of one row's numbers in all parts
};

}  // namespace natjoin
