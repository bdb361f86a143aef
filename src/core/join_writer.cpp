// The last join of a run written as its text form while its pairs are found
// (core/join_pairs.hpp), never held whole. Tested in tests/core/join_test.cpp, against the
// built table's text form, and in tests/core/hostile_keys_test.cpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/join.hpp"
#include "core/join_pairs.hpp"
#include "core/joined_rows.hpp"
#include "core/line_sink.hpp"
#include "core/prefetch.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"
#include "core/text_form.hpp"

namespace natjoin {
namespace {

// Writes each joined row as a line of the text form as soon as it is paired.
class JoinWriter {
public:
    JoinWriter(LineSink& sink, const JoinedRows& a, const Table& b,
               const std::vector<std::string>& b_only, RunControl* control)
        : sink_(sink), control_(control) {
        std::vector<std::string> names = a.column_names();
        names.insert(names.end(), b_only.begin(), b_only.end());
        const std::vector<std::size_t> order = name_order(names);
        header_ = header_line("result", names, order);
        const std::size_t from_a = a.column_names().size();
        for (std::size_t k : order) {
            if (k >= from_a) {
                sources_.push_back({b.store().get(), b.columns.at(names[k]).data(), nullptr});
                continue;
            }
            const JoinedRows::ColumnSource cells = a.source(k);
            sources_.push_back({cells.table->store().get(), cells.column->data(), cells.rows});
        }
        for (const Source& source : sources_)
            if (!source.rows) b_cells_.push_back(source.cells);
        texts_.resize(consumer_batch * sources_.size());
    }
    // The count is needed only for the progress line's total.
    bool needs_count() const { return control_ != nullptr && control_->wants_total(); }
    void start(std::optional<std::size_t> rows) {
        sink_.put_line(header_);
        if (control_ && rows) control_->expect(*rows);
    }
    void pair(std::size_t i, std::size_t j) {
        // b's rows come in no order: their cells are asked for now, their texts once
        // the batch is full, and the line is formed after that.
        for (const Cell* cells : b_cells_) prefetch(cells + j);
        pending_[pending_count_++] = {i, j};
        if (pending_count_ == consumer_batch) write_pending();
    }
    void finish() { write_pending(); }

private:
    // Where one column of the result is: a column of a, read through a's row numbers,
    // or one of b, read at b's row.
    struct Source {
        const TextStore* store;
        const Cell* cells;
        const RowNumbers* rows;  // null for b's columns
    };

    // Writes the pending rows. Their texts lie anywhere in memory, so they are all
    // asked for first, letting those reads overlap, and then written in order.
    void write_pending() {
        const std::size_t width = sources_.size();
        std::string_view* texts = texts_.data();
        for (std::size_t p = 0; p < pending_count_; ++p) {
            const auto [i, j] = pending_[p];
            for (const Source& source : sources_) {
                *texts = source.store->text(source.cells[source.rows ? (*source.rows)[i] : j]);
                prefetch(texts->data());
                ++texts;
            }
        }
        for (std::size_t p = 0; p < pending_count_; ++p)
            sink_.put_line(line_.form(&texts_[p * width], width));
        if (control_) control_->tick(pending_count_);
        pending_count_ = 0;
    }

    LineSink& sink_;
    RunControl* control_;
    std::string header_;
    RowLine line_;
    std::vector<Source> sources_;          // in name order
    std::vector<const Cell*> b_cells_;     // b's columns among them
    std::vector<std::string_view> texts_;  // of the pending rows, row by row
    std::pair<std::size_t, std::size_t> pending_[consumer_batch];  // rows paired, not yet written
    std::size_t pending_count_ = 0;
};
static_assert(JoinConsumer<JoinWriter>);

}  // namespace

void write_join(LineSink& sink, const Table& a, const Table& b, const JoinOptions& options,
                std::optional<bool> a_distinct) {
    write_join(sink, JoinedRows(a), b, options, a_distinct);
}

void write_join(LineSink& sink, const JoinedRows& a, const Table& b, const JoinOptions& options,
                std::optional<bool> a_distinct) {
    const JoinColumns columns = a.columns_with(b);
    JoinWriter writer(sink, a, b, columns.b_only, options.control);
    if (a.whole_table() == &b && (a_distinct ? *a_distinct : rows_distinct(b, options))) {
        // Each row matches itself alone, so the join is the table itself.
        writer.start(b.row_count());
        for (std::size_t i = 0; i < b.row_count(); ++i) writer.pair(i, i);
        writer.finish();
        return;
    }
    // Never refused for its rows, which are not held; but its index and hashes are.
    a.pairs_with(b, columns, options, writer);
}

}  // namespace natjoin
