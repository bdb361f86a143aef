// The phases of a run: query line, table blocks and their echo, lookup of the
// query's names, the fold of joins, and the result.
#include "natjoin/evaluate.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/block_echo.hpp"
#include "core/grouped.hpp"
#include "core/input_lines.hpp"
#include "core/join.hpp"
#include "core/joined_rows.hpp"
#include "core/query.hpp"
#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "core/table.hpp"
#include "core/table_blocks.hpp"

namespace natjoin {
namespace {

// Shared with the echoes, which may still be written after a table is replaced.
using Catalogue = std::map<std::string, std::shared_ptr<const Table>>;

void write_line(LineSink& out, std::string_view text) {
    std::string line(text);
    line += '\n';
    out.put_line(line);
}

// How far into `input` the lines that `lines` has read reach, in bytes: where the
// next line starts.
std::size_t bytes_passed(const std::string& input, LineReader lines) {
    std::string_view next;
    return lines.next(next) ? static_cast<std::size_t>(next.data() - input.data()) : input.size();
}

// The tables read, and whether the rows of the one the query names first are distinct.
struct Tables {
    Catalogue catalogue;
    bool first_distinct = false;
    HeaderLikeRows header_like_rows;  // of the query's names, for its message
};

// Whether the rows of `table`, the one the query names first, are distinct: the check
// that lets the fold skip its first join (of `joins`), shown as that join while it
// runs, after which the echo goes on.
bool first_rows_distinct(const Table& table, std::size_t joins, Progress& progress,
                         const JoinOptions& options) {
    const Progress::Saved echo = progress.save();
    progress.start(joins == 1 ? Progress::Step::writing_result : Progress::Step::joining, 1, joins);
    const bool distinct = rows_distinct(table, options);
    progress.resume(echo);
    return distinct;
}

// Reads every table block, stores it under its name (a later block of the same name
// replaces the earlier one) and echoes it. A block's table is built as its row lines
// are checked, each line split once; its echo, formed from the table, may go out while
// the next blocks are read. Where the output can take lines back and no echo is
// being written, the echo starts while the block is read, held back until the block
// is checked: the writer need not wait for a large first block. The table that the
// query names first is checked for duplicate rows. The echo's share of the input is
// the bytes of the blocks read.
Tables read_tables(const std::shared_ptr<const std::string>& input, LineReader& lines,
                   const std::string& input_path, LineSink& out, Progress& progress,
                   const std::vector<std::string>& names, const JoinOptions& options) {
    Tables tables;
    const auto store = std::make_shared<TextStore>(input);  // cells point into the input
    BlockReader blocks(lines, input_path);
    const std::set<std::string, std::less<>> watched(names.begin(), names.end());
    blocks.watch_for_headers_of(watched);
    const std::string& first_name = names.front();
    for (;;) {
        auto table = std::make_shared<Table>(store);
        if (!blocks.next_header(*table)) {
            tables.header_like_rows = blocks.header_like_rows();
            return tables;
        }
        std::optional<EchoAsRead> as_read;
        if (out.hold_back()) as_read.emplace(out, *table);
        const BlockRows rows = blocks.read_rows(*table, &progress, [&](std::size_t n) {
            if (as_read) as_read->offer(n);
        });
        out.keep();
        progress.share_by(bytes_passed(*input, lines), input->size());
        out.put_echo(BlockEcho(table, rows.longest, as_read ? as_read->lines_out() : 0));
        if (table->name == first_name)
            tables.first_distinct = first_rows_distinct(*table, names.size(), progress, options);
        std::string name = table->name;
        tables.catalogue.insert_or_assign(std::move(name), std::move(table));
    }
}

// The message for join k + 1 refused for the memory it would take: its size, why it
// is so large where the answer is that it is a cross product, and the memory needed
// against the memory left.
std::string refusal(const JoinTooLarge& error, const JoinedRows& left, std::size_t k,
                    const std::vector<std::string>& names, const Catalogue& catalogue) {
    const std::string left_name = k == 0 ? quote(names[0]) : "the result so far";
    std::string text = "natjoin: out of memory: join " + std::to_string(k + 1) + " of " +
                       std::to_string(names.size()) + " (" + left_name + " with " +
                       quote(names[k]) + ")";
    if (const std::optional<std::size_t> rows = error.rows()) {
        char digits[32];
        text += " has " + std::string(digits, write_grouped(digits, *rows)) + " rows";
        if (left.columns_with(*catalogue.at(names[k])).shared.empty())
            text += ": " + quote(names[k]) + " shares no column with " + left_name +
                    ", so this join is a cross product";
    }
    // When the allocator failed, what the process might still take is not known.
    if (const std::optional<std::uint64_t> available = error.available())
        text += "; it needs " + bytes_text(error.needs()) + ", but the process may take " +
                bytes_text(*available) + " more";
    return text;
}

// Join k + 1 of the fold. Memory too small for its rows is a fault that names the join.
void join_step(JoinedRows& left, std::size_t k, const std::vector<std::string>& names,
               const Catalogue& catalogue, const JoinOptions& options) {
    try {
        left.join(*catalogue.at(names[k]), options);
    } catch (const JoinTooLarge& error) {
        throw RunError(exit_bad_input, refusal(error, left, k, names, catalogue));
    }
}

}  // namespace

void evaluate(std::shared_ptr<const std::string> input, const std::string& input_path,
              LineSink& file, Progress& progress, const RunSettings& settings) {
    CountingSink out(file, progress);
    LineReader lines(*input);
    const std::string_view query_line = read_query_line(lines, input_path);
    const std::size_t query_line_number = lines.number();
    const std::vector<std::string> names = query_names(query_line);
    const JoinOptions options{.control = &progress, .hasher = settings.hasher};
    progress.start(Progress::Step::echoing);
    progress.share_by(bytes_passed(*input, lines), input->size());
    write_line(out, query_line);
    write_line(out, "");

    const Tables tables = [&] {
        try {
            return read_tables(input, lines, input_path, out, progress, names, options);
        } catch (const std::bad_alloc&) {
            throw out_of_memory_while("natjoin", "reading the tables", input->size());
        }
    }();
    const Catalogue& catalogue = tables.catalogue;
    std::set<std::string> table_names;
    for (const auto& entry : catalogue) table_names.insert(entry.first);
    check_names(input_path, query_line_number, query_line, names, table_names,
                tables.header_like_rows);

    // join(...join(join(T1, T1), T2)..., Tn): the fold starts with T1 joined with
    // itself, which is T1 again when its rows are distinct (as read_tables found).
    // Each join extends the rows so far in place; the last one is written as it is
    // computed, never held whole.
    JoinedRows accumulated(*catalogue.at(names.front()));
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        if (k == 0 && tables.first_distinct) continue;  // its step was the check
        progress.start(Progress::Step::joining, k + 1, names.size());
        join_step(accumulated, k, names, catalogue, options);
    }
    // The result's rows are counted by the join.
    progress.start(Progress::Step::writing_result, names.size(), names.size());
    const Table& last = *catalogue.at(names.back());
    try {
        write_join(
            file, accumulated, last, options,
            accumulated.whole_table() == &last ? tables.first_distinct : std::optional<bool>());
    } catch (const JoinTooLarge& error) {
        throw RunError(exit_bad_input,
                       refusal(error, accumulated, names.size() - 1, names, catalogue));
    }
    write_line(file, "");
    write_line(file, "");
}

}  // namespace natjoin
