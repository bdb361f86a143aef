// The echo of a table block: the text form of the table built from its row lines,
// then the empty line that follows it. It shares the table, so that a sink may write
// it on another thread while later tables are read, and after they are gone. Its
// first lines may go out while the block is read (EchoAsRead).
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

// The lines of a table's echo: the header and the rows, their values in column-name
// order.
class EchoLines {
public:
    explicit EchoLines(const Table& table);
    const std::string& header() const { return header_; }
    // The line of row `r`, with its line feed, its texts from `store`; valid until the
    // next call.
    std::string_view row(const TextStore& store, std::size_t r) {
        for (std::size_t k = 0; k < columns_.size(); ++k)
            values_[k] = store.text((*columns_[k])[r]);
        return line_.form(values_.data(), values_.size());
    }
    // The rows that every column has.
    std::size_t complete_rows() const;
    void reserve(std::size_t longest) { line_.reserve(longest); }

private:
    std::vector<const Table::Column*> columns_;  // in name order
    std::string header_;
    std::vector<std::string_view> values_;  // of the row being formed
    RowLine line_;
};

class BlockEcho {
public:
    // The echo of `table`, which nobody changes from now on; none of its rows' text
    // forms is longer than `longest` bytes, without the line feed. Its first
    // `lines_out` lines have gone out already (EchoAsRead::lines_out).
    BlockEcho(std::shared_ptr<const Table> table, std::size_t longest, std::size_t lines_out = 0);

    // The lines that `write` hands over: the header, one per row and the empty line,
    // less those gone out already.
    std::size_t line_count() const { return rows_ + 2 - lines_out_; }
    // Hands the lines over to `sink`, in order; allocates nothing. A table whose
    // columns differ in length is a fault, thrown at its first row that lacks a cell.
    void write(LineSink& sink);

private:
    std::shared_ptr<const Table> table_;
    // The texts of the table's cells as they are now: the one store that the tables
    // share grows while later tables are read, and this copy does not.
    TextStore store_;
    EchoLines lines_;
    std::size_t rows_, complete_rows_;  // rows_: those of the first column
    std::size_t lines_out_;
};

// The first lines of a block's echo, formed on the reading thread as its rows are
// read and handed over as far as the sink takes them without a wait, so that the
// writer has lines before the block is read whole. They go out before the block is
// checked, so only to a sink that holds them back until then (LineSink::hold_back).
class EchoAsRead {
public:
    // `table` has its header read and its rows to come; `sink` holds lines back.
    EchoAsRead(LineSink& sink, const Table& table) : sink_(sink), table_(table), lines_(table) {}
    // Offers the lines of the rows read so far, the table's first `rows`.
    void offer(std::size_t rows);
    // The echo's lines handed over: the header and the rows after it, or none.
    std::size_t lines_out() const { return header_out_ ? rows_out_ + 1 : 0; }

private:
    LineSink& sink_;
    const Table& table_;
    EchoLines lines_;
    bool header_out_ = false;
    std::size_t rows_out_ = 0;
};

}  // namespace natjoin
