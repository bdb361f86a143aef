// The text form of a table, from its cells.
#include "core/text_form.hpp"

#include <algorithm>
#include <numeric>
#include <ostream>

namespace natjoin {

// Writes a table as text with its columns in bytewise name order. name_order yields positions
// rather than sorted names, and the header and the rows both follow that one order, so each value
// stands in the place of its column's name. The table's own column order is not touched.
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
    // "emp" with names "name", "dept_id" and order 1, 0 gives "emp(dept_id,name)".
    std::string line = table_name + "(";
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0) line += ',';
        line += names[order[k]];
    }
    line += ")\n";
    return line;
}

std::ostream& operator<<(std::ostream& out, const Table& table) {
    const std::vector<std::size_t> order = name_order(table.column_names);
    std::vector<const Table::Column*> sorted;
    for (std::size_t k : order) sorted.push_back(&table.columns.at(table.column_names[k]));
    out << header_line(table.name, table.column_names, order) << std::flush;
    RowLine line;
    std::vector<std::string_view> values(sorted.size());
    // Each line is flushed, so a failed write shows in `out` before the next row is formed.
    for (std::size_t r = 0; out && r < table.row_count(); ++r) {
        for (std::size_t k = 0; k < sorted.size(); ++k) values[k] = table.text((*sorted[k])[r]);
        out << line.form(values.data(), values.size()) << std::flush;
    }
    return out;
}

}  // namespace natjoin
