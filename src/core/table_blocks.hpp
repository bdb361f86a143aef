// The table blocks that follow the query line, read by the input's grammar with its
// checks and messages: the one reader of both commands. Tested in
// tests/natjoin/evaluate_test.cpp and end to end by tests/cases and tests/sql/usage.sh.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_lines.hpp"
#include "core/query.hpp"
#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {

// What the row lines of a block are, found before reading them.
struct BlockRows {
    std::size_t count = 0;    // row lines
    std::size_t longest = 0;  // the longest row line, without its line end
};

// Reads the blocks one after another from `lines`, a line reader
// (`bool next(std::string_view&)`, `std::size_t number()`). A fault throws RunError
// "PATH:LINE: ..." (status 1) with the number of the line that holds it.
template <typename Lines>
class BlockReader {
public:
    BlockReader(Lines& lines, const std::string& path) : lines_(lines), path_(path) {}

    // From now on, notes each row line that reads like the header of a table in
    // `names` (see `header_like_rows`); `names` must outlive the reader's reading.
    void watch_for_headers_of(const std::set<std::string, std::less<>>& names) {
        watched_ = &names;
    }
    // The first such row line of each name: where a block lacks its empty line.
    const HeaderLikeRows& header_like_rows() const { return header_like_rows_; }

    // Skips the empty lines before the next block and reads its header line into
    // `table` (`Table::set_key`); false when the input ends first.
    bool next_header(Table& table) {
        std::string_view line;
        if (ended_) return false;
        do {
            if (!lines_.next(line)) return false;
        } while (line.empty());
        try {
            table.set_key(line);
        } catch (const FormatError& error) {
            throw fault(error.what());
        }
        table_name_ = table.name;
        column_count_ = table.column_names.size();
        return true;
    }

    // The next row line of the block, split into `values` that point into it and
    // checked as `Table::set_value` checks it; false at the empty line or the end of
    // the input that ends the block. A line of blanks is a row line.
    bool next_row(std::string_view& line, std::vector<std::string_view>& values) {
        if (!lines_.next(line)) {
            ended_ = true;
            return false;
        }
        if (line.empty()) return false;
        try {
            split_row(line, table_name_, column_count_, values);
        } catch (const FormatError& error) {
            throw fault(error.what());
        }
        if (watched_ && line.back() == ')' && reads_like_header(line)) note_header_like(line);
        return true;
    }

    // Reads the rest of the block's row lines into `table`, whose header this reader
    // read, each line split once and checked as next_row checks it; `control` is
    // ticked as they go. The lines are counted first, so that each column is
    // allocated once for all of them. Every rows_read_every rows, `rows_read` is told
    // how many the table has so far.
    static constexpr std::size_t rows_read_every = 64;
    template <typename RowsRead>
    BlockRows read_rows(Table& table, RunControl* control, RowsRead rows_read) {
        const BlockRows rows = count_rows(control);
        for (const std::string& name : table.column_names)
            table.columns.at(name).reserve(rows.count);
        RowAppender appender(table);
        Ticker ticker(control);
        std::string_view line;
        for (std::size_t n = 1; next_row(line, values_); ++n) {
            appender.append(line, values_);
            ticker.item(line.size());
            if (n % rows_read_every == 0) rows_read(n);
        }
        return rows;
    }

    RunError fault(const std::string& message) const {
        return input_fault(path_, lines_.number(), message);
    }

private:
    // The row lines left in the block, looked at ahead of the reader.
    BlockRows count_rows(RunControl* control) const {
        BlockRows rows;
        Ticker ticker(control);
        Lines ahead = lines_;
        std::string_view line;
        while (ahead.next(line) && !line.empty()) {
            ++rows.count;
            rows.longest = std::max(rows.longest, line.size());
            ticker.item(line.size());
        }
        return rows;
    }

    void note_header_like(std::string_view line) {
        const std::string_view name = line.substr(0, line.find('('));
        if (watched_->contains(name) && !header_like_rows_.contains(name))
            header_like_rows_.emplace(std::string(name),
                                      HeaderLikeRow{lines_.number(), table_name_});
    }

    Lines& lines_;
    const std::string& path_;
    bool ended_ = false;
    std::string table_name_;
    std::size_t column_count_ = 0;
    std::vector<std::string_view> values_;
    const std::set<std::string, std::less<>>* watched_ = nullptr;
    HeaderLikeRows header_like_rows_;
};

}  // namespace natjoin
