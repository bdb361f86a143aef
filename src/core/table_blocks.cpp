// Building a table from row lines that the block reader has checked.
#include "core/table_blocks.hpp"

namespace natjoin {

void append_rows(Table& table, LineReader first_row, std::size_t count, RunControl* control) {
    for (const std::string& name : table.column_names) table.columns.at(name).reserve(count);
    RowAppender appender(table);
    Ticker ticker(control);
    std::string_view line;
    for (std::size_t r = 0; r < count && first_row.next(line); ++r) {
        appender.append(line);
        ticker.item(line.size());
    }
}

}  // namespace natjoin
