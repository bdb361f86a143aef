// What the tests compare tables by: their rows as strings, and their text form.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/table.hpp"
#include "core/text_form.hpp"

namespace natjoin::testing_views {

using Names = std::vector<std::string>;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The text of the cell in column `column` and row `row`.
inline std::string_view value(const Table& table, const std::string& column, std::size_t row) {
    return table.text(table.columns.at(column).at(row));
}

// The rows of `table`, values in `column_names` order, copied out as strings.
inline Rows rows_of(const Table& table) {
    Rows rows;
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        Row row;
        for (const std::string& column : table.column_names)
            row.emplace_back(value(table, column, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::string text_form(const Table& table) {
    std::ostringstream out;
    out << table;
    return out.str();
}

}  // namespace natjoin::testing_views
