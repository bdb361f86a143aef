// The echo of a table block: the text form of the table built from its row lines,
// then the empty line that follows it. It shares the table, so that a sink may write
// it on another thread while later tables are read, and after they are gone.
// Tested in tests/natjoin/evaluate_test.cpp and tests/output/writer_thread_test.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_sink.hpp"
#include "core/table.hpp"
#include "core/text_form.hpp"
#include "core/text_store.hpp"

namespace natjoin {

class BlockEcho {
public:
    // The echo of `table`, which nobody changes from now on; none of its rows' text
    // forms is longer than `longest` bytes, without the line feed.
    BlockEcho(std::shared_ptr<const Table> table, std::size_t longest);

    // The lines that `write` hands over: the header, one per row and the empty line.
    std::size_t line_count() const { return rows_ + 2; }
    // Hands the lines over to `sink`, in order; allocates nothing. A table whose
    // columns differ in length is a fault, thrown at its first row that lacks a cell.
    void write(LineSink& sink);

private:
    std::shared_ptr<const Table> table_;
    // The texts of the table's cells as they are now: the one store that the tables
    // share grows while later tables are read, and this copy does not.
    TextStore store_;
    std::vector<const Table::Column*> columns_;  // in name order
    std::string header_;
    std::vector<std::string_view> values_;  // of the row being formed
    RowLine line_;
    std::size_t rows_, complete_rows_;  // rows_: those of the first column
};

}  // namespace natjoin
