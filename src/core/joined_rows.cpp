// A fold's built join as row numbers, extended in place by each join; its pairs come
// from core/join_pairs.hpp. Tested in tests/join_test.cpp, against a nested-loop
// reference, through Table::join.
#include "core/joined_rows.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/run_control.hpp"

namespace natjoin {

void RowNumbers::leave_order() {
    in_order_ = false;
    if (wide_)
        wide_rows_.reserve(std::max(planned_, size_));
    else
        narrow_rows_.reserve(std::max(planned_, size_));
    const std::size_t count = size_;
    size_ = 0;
    for (std::size_t r = 0; r < count; ++r) push_back(r);
}

void RowNumbers::compose(const RowNumbers& through) {
    RowNumbers composed(0);
    composed.wide_ = wide_;
    composed.plan(through.size());
    for (std::size_t r = 0; r < through.size(); ++r) composed.push_back((*this)[through[r]]);
    *this = std::move(composed);
}

namespace {

// Takes the pairs of one join of the fold: the row of the joined rows and the row of
// the new table that each row of the result comes from.
class StepRows {
public:
    // `part_bytes`: the bytes that the numbers of the joined rows' parts take a row.
    StepRows(const Table& b, std::size_t left_rows, std::size_t part_bytes,
             const JoinOptions& options)
        : left(left_rows), right(b.row_count()), part_bytes_(part_bytes), options_(options) {}

    bool needs_count() const { return true; }
    // The rows are counted first, so that a result too big for memory fails here.
    void start(std::optional<std::size_t> count) {
        rows = count.value();
        if (options_.control) options_.control->expect(*rows);
        check_fits(options_.control, bytes_at_peak(), rows);
        left.plan(*rows);
        right.plan(*rows);
    }
    void pair(std::size_t i, std::size_t j) {
        left.push_back(i);
        right.push_back(j);
        if (++pending_ == consumer_batch) tell();
    }
    void finish() { tell(); }

    std::optional<std::size_t> rows;  // set once counted
    RowNumbers left, right;

private:
    void tell() {
        if (options_.control) options_.control->tick(pending_);
        pending_ = 0;
    }
    // What the step adds at its peak, beside the index and match lists that it holds
    // already: the numbers of the pairs, and those of every part of the joined rows
    // taken through them while the old ones are still held.
    std::uint64_t bytes_at_peak() const {
        const std::uint64_t per_row = left.bytes_for(1) + right.bytes_for(1) + 2 * part_bytes_;
        if (*rows > std::numeric_limits<std::uint64_t>::max() / per_row)
            return std::numeric_limits<std::uint64_t>::max();
        return *rows * per_row;
    }

    std::size_t part_bytes_;
    const JoinOptions& options_;
    std::size_t pending_ = 0;
};
static_assert(JoinConsumer<StepRows>);

}  // namespace

JoinedRows::JoinedRows(const Table& table) : rows_(table.row_count()) {
    add_part(table, RowNumbers(rows_, rows_), table.column_names);
}

void JoinedRows::add_part(const Table& table, RowNumbers rows,
                          const std::vector<std::string>& names) {
    if (names.empty()) return;
    part_bytes_ += rows.bytes_for(1);
    parts_.push_back({&table, std::move(rows)});
    for (const std::string& name : names) {
        column_.emplace(name, names_.size());
        names_.push_back(name);
        where_.push_back({parts_.size() - 1, &table.columns.at(name)});
    }
}

const Table* JoinedRows::whole_table() const {
    if (parts_.size() != 1) return nullptr;
    const Part& part = parts_.front();
    return part.rows.in_order() && part.table->row_count() == rows_ ? part.table : nullptr;
}

JoinedRows::ColumnSource JoinedRows::source(std::size_t k) const {
    const Part& part = parts_[where_[k].part];
    return {part.table, where_[k].column, &part.rows};
}

JoinColumns JoinedRows::columns_with(const Table& b) const {
    std::vector<std::size_t> shared;
    JoinColumns columns;
    for (const std::string& name : b.column_names) {
        if (auto found = column_.find(name); found != column_.end())
            shared.push_back(found->second);
        else
            columns.b_only.push_back(name);
    }
    std::sort(shared.begin(), shared.end());
    for (std::size_t k : shared) columns.shared.push_back(names_[k]);
    return columns;
}

const Table& JoinedRows::key_table(const std::vector<std::string>& shared,
                                   std::optional<Table>& gathered, RunControl* control) const {
    const std::size_t first = where_[column_.at(shared.front())].part;
    const bool one_part = std::all_of(shared.begin(), shared.end(), [&](const std::string& name) {
        return where_[column_.at(name)].part == first;
    });
    const Part& part = parts_[first];
    if (one_part && part.rows.in_order() && part.table->row_count() == rows_) return *part.table;
    gathered.emplace(part.table->store());
    for (const std::string& name : shared) {
        const ColumnSource from = source(column_.at(name));
        const bool same_store = from.table->store() == gathered->store();
        Table::Column& to = gathered->add_column(name);
        to.reserve(rows_);
        Ticker ticker(control);
        for (std::size_t r = 0; r < rows_; ++r) {
            to.push_back(same_store ? from.cell(r)
                                    : gathered->store()->add(from.table->text(from.cell(r))));
            ticker.item();
        }
    }
    return *gathered;
}

void JoinedRows::join(const Table& b, const JoinOptions& options) {
    const JoinColumns columns = columns_with(b);
    StepRows step(b, rows_, part_bytes_, options);
    try {
        pairs_with(b, columns, options, step);
        // Left rows in order are the first rows as they were: no part changes (the
        // numbers past the new end are never read), so that such a join costs nothing
        // for the parts before it.
        if (!step.left.in_order())
            for (Part& part : parts_) {
                part.rows.compose(step.left);
                if (options.control) options.control->tick();
            }
    } catch (const JoinTooLarge&) {
        throw;
    } catch (const std::bad_alloc&) {
        if (step.rows) throw JoinTooLarge(step.rows, 0, std::nullopt);
        throw;
    } catch (const std::length_error&) {
        if (step.rows) throw JoinTooLarge(step.rows, 0, std::nullopt);
        throw;
    }
    rows_ = *step.rows;
    add_part(b, std::move(step.right), columns.b_only);
}

Table JoinedRows::to_table() const {
    Table result(parts_.empty() ? std::make_shared<TextStore>() : parts_.front().table->store());
    result.name = "result";
    for (std::size_t k = 0; k < names_.size(); ++k) {
        const ColumnSource from = source(k);
        const bool same_store = from.table->store() == result.store();
        Table::Column& to = result.add_column(names_[k]);
        to.reserve(rows_);
        for (std::size_t r = 0; r < rows_; ++r)
            to.push_back(same_store ? from.cell(r)
                                    : result.store()->add(from.table->text(from.cell(r))));
    }
    return result;
}

}  // namespace natjoin
