// The text form of a table: the header "NAME(a,b,c)" with the column names in name
// order (bytewise, bytes as unsigned numbers), then one row line per row with the
// values in that order. Each line is handed over whole. Tested in tests/table_test.cpp.
#pragma once

#include <cstddef>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_sink.hpp"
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

void write_text_form(LineSink& sink, const Table& table);

// The text form made ready ahead: when `longest_row` bounds the length of every row
// line (without its line feed), `write` allocates nothing.
class TextFormWriter {
public:
    TextFormWriter(const Table& table, std::size_t longest_row);
    void write(LineSink& sink);

private:
    const Table& table_;
    std::string header_, line_;
    std::vector<const Table::Column*> sorted_;  // in name order
};

// Writes each line to a stream and flushes it; a stream that fails throws
// std::ios_base::failure rather than dropping lines.
class StreamSink final : public LineSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void put_line(std::string_view line) override {
        if (!out_.write(line.data(), static_cast<std::streamsize>(line.size())).flush())
            throw std::ios_base::failure("the output stream failed");
    }

private:
    std::ostream& out_;
};

// The text form on a stream, flushed after every line.
std::ostream& operator<<(std::ostream& out, const Table& table);

}  // namespace natjoin
