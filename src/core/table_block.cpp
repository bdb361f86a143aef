// The passes over a table block: the check, the echo and the build, or the build alone.
#include "core/table_block.hpp"

#include <algorithm>

namespace natjoin {

BlockRows check_rows(LineReader& lines, const Table& table) {
    BlockRows rows;
    const std::size_t columns = table.column_names.size();
    std::vector<std::string_view> values;
    values.reserve(columns);
    std::string_view line;
    // A block ends at an empty line; a line of blanks is a row line.
    while ((rows.more = lines.next(line)) && !line.empty()) {
        split_row(line, table.name, columns, values);
        ++rows.count;
        rows.longest = std::max(rows.longest, line.size());
    }
    return rows;
}

BlockRows read_rows(LineReader& lines, Table& table) {
    BlockRows rows;
    RowAppender appender(table);
    std::string_view line;
    while ((rows.more = lines.next(line)) && !line.empty()) {
        appender.append(line);
        ++rows.count;
        rows.longest = std::max(rows.longest, line.size());
    }
    return rows;
}

void append_rows(Table& table, LineReader lines, const BlockRows& rows) {
    for (const std::string& name : table.column_names) table.columns.at(name).reserve(rows.count);
    RowAppender appender(table);
    std::string_view line;
    for (std::size_t r = 0; r < rows.count && lines.next(line); ++r) appender.append(line);
}

RowLinesEcho::RowLinesEcho(const Table& table, LineReader lines, const BlockRows& rows)
    : table_name_(table.name),
      order_(name_order(table.column_names)),
      lines_(lines),
      rows_(rows.count) {
    header_ = header_line(table.name, table.column_names, order_);
    line_.reserve(rows.longest + 1);
    values_.reserve(order_.size());
}

void RowLinesEcho::write(LineSink& sink) {
    sink.put_line(header_);
    std::string_view line;
    for (std::size_t r = 0; r < rows_ && lines_.next(line); ++r) {
        // Checked lines: each has one value per column, none longer than its line.
        split_row(line, table_name_, order_.size(), values_);
        line_.clear();
        for (std::size_t k = 0; k < order_.size(); ++k) {
            if (k > 0) line_ += ',';
            line_ += values_[order_[k]];
        }
        line_ += '\n';
        sink.put_line(line_);
    }
}

}  // namespace natjoin
