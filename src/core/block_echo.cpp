// The echo of a table block formed from the table's cells, and the sinks' default way
// to take one.
#include "core/block_echo.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/quote.hpp"
#include "core/text_form.hpp"

namespace natjoin {

void LineSink::put_echo(BlockEcho&& echo) { echo.write(*this); }

BlockEcho::BlockEcho(std::shared_ptr<const Table> table, std::size_t longest)
    : table_(std::move(table)), store_(*table_->store()), rows_(table_->row_count()) {
    const std::vector<std::size_t> order = name_order(table_->column_names);
    header_ = header_line(table_->name, table_->column_names, order);
    complete_rows_ = rows_;
    for (std::size_t k : order) {
        const Table::Column& column = table_->columns.at(table_->column_names[k]);
        columns_.push_back(&column);
        complete_rows_ = std::min(complete_rows_, column.size());
    }
    values_.resize(columns_.size());
    line_.reserve(longest);
}

void BlockEcho::write(LineSink& sink) {
    sink.put_line(header_);
    for (std::size_t r = 0; r < rows_; ++r) {
        if (r == complete_rows_)
            throw std::logic_error("row " + std::to_string(r + 1) + " of table " +
                                   quote(table_->name) + " lacks a value");
        for (std::size_t k = 0; k < columns_.size(); ++k)
            values_[k] = store_.text((*columns_[k])[r]);
        sink.put_line(line_.form(values_.data(), values_.size()));
    }
    sink.put_line("\n");
}

}  // namespace natjoin
