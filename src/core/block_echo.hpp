// The echo of a table block formed from its row lines, checked already: the same lines
// as the text form of the table built from them, then the empty line that follows it.
// It holds a share of the input, so a sink may write it after the tables are gone.
// Tested in tests/natjoin/evaluate_test.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_lines.hpp"
#include "core/line_sink.hpp"
#include "core/table.hpp"

namespace natjoin {

class BlockEcho {
public:
    // The `rows` lines of `input` that follow `first_row` are the block's row lines, of
    // the table whose header `table` holds; none is longer than `longest` bytes.
    BlockEcho(std::shared_ptr<const std::string> input, const Table& table, LineReader first_row,
              std::size_t rows, std::size_t longest);

    // The lines that `write` hands over: the header, one per row and the empty line.
    std::size_t line_count() const { return rows_ + 2; }
    // Hands the lines over to `sink`, in order; allocates nothing.
    void write(LineSink& sink);

private:
    std::shared_ptr<const std::string> input_;  // what `lines_` points into
    std::string table_name_, header_, line_;
    std::vector<std::size_t> order_;  // the row's values in this order
    std::vector<std::string_view> values_;
    LineReader lines_;
    std::size_t rows_;
};

}  // namespace natjoin
