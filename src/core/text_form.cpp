// The text form of a table, from its cells.
#include "core/text_form.hpp"

#include <algorithm>
#include <numeric>

#include "core/prefetch.hpp"

namespace natjoin {

std::vector<std::size_t> name_order(const std::vector<std::string>& names) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Bytewise, as unsigned bytes. Equal names are the same column, so any sort will do.
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return names[x] < names[y]; });
    return order;
}

std::string header_line(const std::string& table_name, const std::vector<std::string>& names,
                        const std::vector<std::size_t>& order) {
    std::string line = table_name + "(";
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0) line += ',';
        line += names[order[k]];
    }
    line += ")\n";
    return line;
}

void write_text_form(LineSink& sink, const Table& table) { TextFormWriter(table, 0).write(sink); }

TextFormWriter::TextFormWriter(const Table& table, std::size_t longest_row) : table_(table) {
    const std::vector<std::size_t> order = name_order(table.column_names);
    header_ = header_line(table.name, table.column_names, order);
    for (std::size_t k : order) sorted_.push_back(&table.columns.at(table.column_names[k]));
    line_.reserve(longest_row + 1);
}

void TextFormWriter::write(LineSink& sink) {
    sink.put_line(header_);
    const std::size_t rows = sorted_.empty() ? 0 : sorted_.front()->size();
    constexpr std::size_t ahead = 8;  // rows whose texts are fetched early
    for (std::size_t r = 0; r < rows; ++r) {
        if (r + ahead < rows)
            for (const Table::Column* column : sorted_)
                prefetch(table_.text((*column)[r + ahead]).data());
        form_row_line(line_, sorted_.size(),
                      [&](std::size_t k) { return table_.text((*sorted_[k])[r]); });
        sink.put_line(line_);
    }
}

std::ostream& operator<<(std::ostream& out, const Table& table) {
    StreamSink sink(out);
    write_text_form(sink, table);
    return out;
}

}  // namespace natjoin
