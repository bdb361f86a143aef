// The text form of a table: the header "NAME(a,b,c)" with the column names in name
// order (bytewise, bytes as unsigned numbers), then one row line per row with the
// values in that order. Each line is handed over whole. Tested in tests/core/table_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/table.hpp"

namespace natjoin {

// The positions of `names` in name order.
std::vector<std::size_t> name_order(const std::vector<std::string>& names);
// The header line "NAME(a,b,c)" with its line feed, the names taken in `order`.
std::string header_line(const std::string& table_name, const std::vector<std::string>& names,
                        const std::vector<std::size_t>& order);

// A row line formed in a buffer of its own, each byte copied once: the values with
// commas between them and the line feed.
class RowLine {
public:
    // Room for the row lines of values that add up to `longest` bytes with their
    // commas, so that forming them allocates nothing.
    void reserve(std::size_t longest) {
        if (bytes_.size() < longest + 1) bytes_.resize(longest + 1);
    }
    // The row line of the `count` values at `values`, with its line feed; valid until
    // the next call.
    std::string_view form(const std::string_view* values, std::size_t count) {
        std::size_t size = std::max<std::size_t>(count, 1);  // the commas and the line feed
        for (std::size_t k = 0; k < count; ++k) size += values[k].size();
        if (bytes_.size() < size) bytes_.resize(std::max(size, 2 * bytes_.size()));
        char* out = bytes_.data();
        for (std::size_t k = 0; k < count; ++k) {
            if (k > 0) *out++ = ',';
            out = std::copy(values[k].begin(), values[k].end(), out);
        }
        *out = '\n';
        return {bytes_.data(), size};
    }

private:
    std::vector<char> bytes_;
};

// The text form on a stream, flushed after every line; it stops at the first line
// that the stream fails to take, the failure left in the stream's state.
std::ostream& operator<<(std::ostream& out, const Table& table);

}  // namespace natjoin
