// The text form of a table: the header "NAME(a,b,c)" with the column names in name
// order (bytewise, bytes as unsigned numbers), then one row line per row with the
// values in that order. Each line is handed over whole. Tested in tests/core/table_test.cpp.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "core/table.hpp"

namespace natjoin {

// The positions of `names` in name order.
std::vector<std::size_t> name_order(const std::vector<std::string>& names);
// The header line "NAME(a,b,c)" with its line feed, the names taken in `order`.
std::string header_line(const std::string& table_name, const std::vector<std::string>& names,
                        const std::vector<std::size_t>& order);

// Makes `line` the row line of `count` values, `value(k)` being the k-th, with its
// line feed. Allocates nothing when `line` has room for it.
template <typename Value>
void form_row_line(std::string& line, std::size_t count, Value value) {
    line.clear();
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) line += ',';
        line += value(k);
    }
    line += '\n';
}

// The text form on a stream, flushed after every line; it stops at the first line
// that the stream fails to take, the failure left in the stream's state.
std::ostream& operator<<(std::ostream& out, const Table& table);

}  // namespace natjoin
