// The echo of a table block formed from the table's cells, and the sinks' default way
// to take one.
#include "core/block_echo.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/quote.hpp"
#include "core/text_form.hpp"

namespace natjoin {

// Turns a table into the lines of its echo and passes them to a sink. EchoLines fixes the column
// order once and forms the header and rows from it; BlockEcho puts out what remains of a finished
// block, while EchoAsRead offers lines up to a given row and stops at the first one refused.
void LineSink::put_echo(BlockEcho&& echo) { echo.write(*this); }

EchoLines::EchoLines(const Table& table) {
    const std::vector<std::size_t> order = name_order(table.column_names);
    header_ = header_line(table.name, table.column_names, order);
    for (std::size_t k : order) columns_.push_back(&table.columns.at(table.column_names[k]));
    values_.resize(columns_.size());
}

// The shortest column decides: columns of 3 and 2 values give 2 complete rows.
std::size_t EchoLines::complete_rows() const {
    std::size_t rows = columns_.empty() ? 0 : columns_.front()->size();
    for (const Table::Column* column : columns_) rows = std::min(rows, column->size());
    return rows;
}

BlockEcho::BlockEcho(std::shared_ptr<const Table> table, std::size_t longest, std::size_t lines_out)
    : table_(std::move(table)),
      store_(*table_->store()),
      lines_(*table_),
      rows_(table_->row_count()),
      complete_rows_(lines_.complete_rows()),
      lines_out_(lines_out) {
    lines_.reserve(longest);
}

// lines_out_ counts the header too: at 3, the header and rows 0 and 1 are out, so writing resumes
// at row 2.
void BlockEcho::write(LineSink& sink) {
    if (lines_out_ == 0) sink.put_line(lines_.header());
    for (std::size_t r = lines_out_ == 0 ? 0 : lines_out_ - 1; r < rows_; ++r) {
        if (r == complete_rows_)
            throw std::logic_error("row " + std::to_string(r + 1) + " of table " +
                                   quote(table_->name) + " lacks a value");
        sink.put_line(lines_.row(store_, r));
    }
    sink.put_line("\n");
}

// The argument is a total, not an increment. A refused line leaves header_out_ or rows_out_ as it
// was, so the next call offers that line again.
void EchoAsRead::offer(std::size_t rows) {
    if (!header_out_ && !(header_out_ = sink_.offer_line(lines_.header()))) return;
    const TextStore& store = *table_.store();
    while (rows_out_ < rows && sink_.offer_line(lines_.row(store, rows_out_))) ++rows_out_;
}

}  // namespace natjoin
