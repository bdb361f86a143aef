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
        : sink_(sink), b_(b), control_(control) {
        std::vector<std::string> names = a.column_names();
        names.insert(names.end(), b_only.begin(), b_only.end());
        const std::vector<std::size_t> order = name_order(names);
        header_ = header_line("result", names, order);
        const std::size_t from_a = a.column_names().size();
        for (std::size_t k : order)
            sources_.push_back(k < from_a ? Source{true, a.source(k)}
                                          : Source{false, {&b, &b.columns.at(names[k]), nullptr}});
    }
    // The count is needed only for the progress line's total.
    bool needs_count() const { return control_ != nullptr && control_->wants_total(); }
    void start(std::optional<std::size_t> rows) {
        sink_.put_line(header_);
        if (control_ && rows) control_->expect(*rows);
    }
    void pair(std::size_t i, std::size_t j) {
        pending_.push_back({i, j});
        if (pending_.size() == consumer_batch) write_pending();
    }
    void finish() { write_pending(); }

private:
    struct Source {
        bool from_a;
        JoinedRows::ColumnSource cells;  // the row numbers are b's own for b's columns
    };
    std::string_view text(const Source& source, std::size_t i, std::size_t j) const {
        return source.from_a ? source.cells.table->text(source.cells.cell(i))
                             : b_.text((*source.cells.column)[j]);
    }

    // Writes the pending rows. Their texts lie anywhere in memory, so they are all
    // asked for first, letting those reads overlap, and then written in order.
    void write_pending() {
        for (auto [i, j] : pending_)
            for (const Source& source : sources_) prefetch(text(source, i, j).data());
        for (const auto& [left, right] : pending_) {
            // Plain copies: clang 14 lets no lambda capture a structured binding.
            const std::size_t i = left, j = right;
            form_row_line(line_, sources_.size(),
                          [&](std::size_t k) { return text(sources_[k], i, j); });
            sink_.put_line(line_);
        }
        if (control_) control_->tick(pending_.size());
        pending_.clear();
    }

    LineSink& sink_;
    const Table& b_;
    RunControl* control_;
    std::string header_, line_;
    std::vector<Source> sources_;                               // in name order
    std::vector<std::pair<std::size_t, std::size_t>> pending_;  // rows paired, not yet written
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
