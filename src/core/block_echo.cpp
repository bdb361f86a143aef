// The echo formed from checked row lines, and the sinks' default way to take one.
#include "core/block_echo.hpp"

#include "core/text_form.hpp"

namespace natjoin {

void LineSink::put_echo(BlockEcho&& echo) { echo.write(*this); }

BlockEcho::BlockEcho(std::shared_ptr<const std::string> input, const Table& table,
                     LineReader first_row, std::size_t rows, std::size_t longest)
    : input_(std::move(input)),
      table_name_(table.name),
      order_(name_order(table.column_names)),
      lines_(first_row),
      rows_(rows) {
    header_ = header_line(table.name, table.column_names, order_);
    line_.reserve(longest + 1);
    values_.reserve(order_.size());
}

void BlockEcho::write(LineSink& sink) {
    sink.put_line(header_);
    std::string_view line;
    for (std::size_t r = 0; r < rows_ && lines_.next(line); ++r) {
        // Checked lines: each has one value per column, none longer than its line.
        split_row(line, table_name_, order_.size(), values_);
        form_row_line(line_, order_.size(), [&](std::size_t k) { return values_[order_[k]]; });
        sink.put_line(line_);
    }
    sink.put_line("\n");
}

}  // namespace natjoin
