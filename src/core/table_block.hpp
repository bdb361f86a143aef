// One table block of the input, read in one pass, or in two: its row lines
// checked first, so that its echo can be written from those lines while the table
// itself is built from them. Tested in tests/evaluate_test.cpp and end to end by tests/cases.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_lines.hpp"
#include "core/line_sink.hpp"
#include "core/table.hpp"

namespace natjoin {

// What the check of a block's row lines found.
struct BlockRows {
    std::size_t count = 0;    // row lines
    std::size_t longest = 0;  // the longest row line, without its line end
    bool more = false;        // an empty line ends the block (not the end of the input)
};

// Checks the row lines that follow the header of `table` in `lines`, up to the
// empty line that ends the block or the end of the input, and leaves `lines` after
// them. Throws FormatError for the first row line that `Table::set_value` would
// refuse, with `lines` at that line.
BlockRows check_rows(LineReader& lines, const Table& table);

// Reads the row lines as check_rows does, appending each row to `table` as it goes:
// the one pass for a block whose echo is written from the table afterwards.
BlockRows read_rows(LineReader& lines, Table& table);

// Appends the rows of checked row lines to `table`, whose columns are allocated
// once for all of them. `lines` stands before the first row line.
void append_rows(Table& table, LineReader lines, const BlockRows& rows);

// The text form of a block written from its checked row lines: the same lines as
// that of the table built from them. Whatever it needs is allocated when it is
// made; `write` allocates nothing, so that it may run on a thread that must not.
class RowLinesEcho {
public:
    // `lines` stands before the first row line.
    RowLinesEcho(const Table& table, LineReader lines, const BlockRows& rows);
    void write(LineSink& sink);

private:
    std::string table_name_, header_, line_;
    std::vector<std::size_t> order_;  // row values in this order
    std::vector<std::string_view> values_;
    LineReader lines_;
    std::size_t rows_;
};

}  // namespace natjoin
