// The natural join and the cross product as built tables, and the check for distinct
// rows; the pairs come from core/join_pairs.hpp. Tested in tests/core/join_test.cpp, against
// a nested-loop reference, and in tests/core/hostile_keys_test.cpp.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/join.hpp"
#include "core/join_pairs.hpp"
#include "core/prefetch.hpp"
#include "core/row_hash.hpp"
#include "core/row_index.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {
namespace {

using Column = Table::Column;
using Columns = std::vector<const Column*>;

// Columns of `b` whose cells are valid in `result`'s store. They are `b`'s own
// columns when the two share a store; otherwise the texts are copied over once.
class RightColumns {
public:
    RightColumns(const Table& result, const Table& b, const std::vector<std::string>& names,
                 RunControl* control) {
        const bool same_store = result.store() == b.store();
        Ticker ticker(control);
        for (const std::string& name : names) {
            const Column& source = b.columns.at(name);
            if (same_store) {
                columns_.push_back(&source);
                continue;
            }
            Column& copy = copies_.emplace_back();
            copy.reserve(source.size());
            for (Cell cell : source) {
                const std::string_view text = b.text(cell);
                copy.push_back(result.store()->add(text));
                ticker.item(text.size());
            }
            columns_.push_back(&copy);
        }
    }
    const Column& operator[](std::size_t c) const { return *columns_[c]; }

private:
    std::deque<Column> copies_;  // stable addresses
    Columns columns_;
};

std::vector<Column*> add_columns(Table& result, const std::vector<std::string>& names,
                                 std::size_t rows) {
    std::vector<Column*> out;
    for (const std::string& name : names) {
        out.push_back(&result.add_column(name));
        out.back()->reserve(rows);
    }
    return out;
}

// Builds the joined table: a's columns, then b's columns that a lacks.
class TableBuilder {
public:
    TableBuilder(const Table& a, const Table& b, const std::vector<std::string>& b_only,
                 const JoinOptions& options = {})
        : a_(a),
          b_only_(b_only),
          result_(a.store()),
          from_a_(columns_of(a, a.column_names)),
          from_b_(result_, b, b_only, options.control),
          control_(options.control) {
        result_.name = "result";
    }
    // The rows are counted first, so that the columns are reserved whole.
    bool needs_count() const { return true; }
    // What else the step holds (the operands, the index, the match lists) is in use
    // already, so this is where a result too big for memory is refused.
    void start(std::optional<std::size_t> count) {
        const std::size_t rows = count.value();
        if (control_) control_->expect(rows);
        const std::uint64_t cells_per_row = a_.column_names.size() + b_only_.size();
        const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / sizeof(Cell);
        const std::uint64_t bytes = cells_per_row != 0 && rows > most / cells_per_row
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : rows * cells_per_row * sizeof(Cell);
        check_fits(control_, bytes, rows);
        try {
            to_a_ = add_columns(result_, a_.column_names, rows);
            to_b_ = add_columns(result_, b_only_, rows);
        } catch (const std::bad_alloc&) {
            throw JoinTooLarge(rows, bytes, std::nullopt);
        } catch (const std::length_error&) {
            throw JoinTooLarge(rows, bytes, std::nullopt);
        }
    }
    void pair(std::size_t i, std::size_t j) {
        pending_.push_back({i, j});
        if (pending_.size() == consumer_batch) add_pending();
    }
    void finish() { add_pending(); }
    Table take() { return std::move(result_); }

private:
    // Adds the pending rows; b's cells are asked for first, so that those reads overlap.
    void add_pending() {
        for (auto [i, j] : pending_)
            for (std::size_t c = 0; c < to_b_.size(); ++c) prefetch(&from_b_[c][j]);
        for (auto [i, j] : pending_) {
            for (std::size_t c = 0; c < to_a_.size(); ++c) to_a_[c]->push_back((*from_a_[c])[i]);
            for (std::size_t c = 0; c < to_b_.size(); ++c) to_b_[c]->push_back(from_b_[c][j]);
        }
        if (control_) control_->tick(pending_.size());
        pending_.clear();
    }

    const Table& a_;
    const std::vector<std::string>& b_only_;
    Table result_;
    const Columns from_a_;
    const RightColumns from_b_;  // valid in result_'s store
    RunControl* control_;
    std::vector<Column*> to_a_, to_b_;
    std::vector<std::pair<std::size_t, std::size_t>> pending_;  // rows paired, not yet added
};
static_assert(JoinConsumer<TableBuilder>);

}  // namespace

Table Table::join(const Table& a, const Table& b) { return join(a, b, JoinOptions{}); }

Table Table::join(const Table& a, const Table& b, const JoinOptions& options) {
    const JoinColumns columns(a, b);  // with none shared, b_only is all of b's columns
    if (!columns.shared.empty())
        check_fits(options.control, matching_bytes(a, b, true), std::nullopt);
    TableBuilder builder(a, b, columns.b_only, options);
    join_pairs(a, b, columns, options, builder);
    return builder.take();
}

Table Table::direct_thing(const Table& a, const Table& b) {
    TableBuilder builder(a, b, b.column_names, JoinOptions{});
    cross_pairs(a, b, builder);
    return builder.take();
}

bool rows_distinct(const Table& table, const JoinOptions& options) {
    const KeyColumns key = columns_of(table, table.column_names);
    return with_row_index(table.row_count(), [&]<typename Index>(std::type_identity<Index>) {
        const RowIndex<Index> index(table, key,
                                    row_hashes(table, key, options.hasher, options.control),
                                    options.comparisons, options.control);
        return index.self_join_rows() == table.row_count();
    });
}

}  // namespace natjoin
