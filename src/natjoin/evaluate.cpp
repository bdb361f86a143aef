// The phases of a run: query line, table blocks and their echo, lookup of the
// query's names, the fold of joins, and the result.
#include "natjoin/evaluate.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/block_echo.hpp"
#include "core/input_lines.hpp"
#include "core/join.hpp"
#include "core/joined_rows.hpp"
#include "core/query.hpp"
#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "core/table.hpp"
#include "core/table_blocks.hpp"
#include "system/memory.hpp"

namespace natjoin {
namespace {

using Catalogue = std::map<std::string, Table>;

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
};

// Reads every table block, stores it under its name (a later block of the same name
// replaces the earlier one) and echoes it. A block's row lines are checked first, so
// that its echo, formed from those lines, may go out while the table is built from
// them. The table named `first_name` is checked for duplicate rows once it is built.
// The echo's share of the input is the bytes of the blocks checked.
Tables read_tables(const std::shared_ptr<const std::string>& input, LineReader& lines,
                   const std::string& input_path, LineSink& out, Progress& progress,
                   const std::string& first_name, const JoinOptions& options) {
    Tables tables;
    const auto store = std::make_shared<TextStore>(input);  // cells point into the input
    BlockReader blocks(lines, input_path);
    for (;;) {
        Table table(store);
        if (!blocks.next_header(table)) return tables;
        const LineReader first_row = lines;
        const BlockRows rows = blocks.check_rows();
        progress.share_by(bytes_passed(*input, lines), input->size());
        out.put_echo(BlockEcho(input, table, first_row, rows.count, rows.longest));
        append_rows(table, first_row, rows.count);
        if (table.name == first_name) tables.first_distinct = rows_distinct(table, options);
        std::string name = table.name;
        tables.catalogue.insert_or_assign(std::move(name), std::move(table));
    }
}

// Join k + 1 of the fold. Memory too small for its rows is a fault that names the join.
void join_step(JoinedRows& left, std::size_t k, const std::vector<std::string>& names,
               const Catalogue& catalogue, const JoinOptions& options) {
    try {
        left.join(catalogue.at(names[k]), options);
    } catch (const JoinTooLarge& error) {
        char rows[32];
        throw RunError(exit_bad_input, "natjoin: out of memory: join " + std::to_string(k + 1) +
                                           " of " + std::to_string(names.size()) + " (" +
                                           (k == 0 ? quote(names[0]) : "the result so far") +
                                           " with " + quote(names[k]) + ") has " +
                                           std::string(rows, write_grouped(rows, error.rows())) +
                                           " rows");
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
    const JoinOptions options{.tally = &progress,
                              .hasher = settings.hasher,
                              .available_memory = settings.available_memory
                                                      ? settings.available_memory
                                                      : available_memory_now};
    progress.start(Progress::Step::echoing);
    progress.share_by(bytes_passed(*input, lines), input->size());
    write_line(out, query_line);
    write_line(out, "");

    const Tables tables =
        read_tables(input, lines, input_path, out, progress, names.front(), options);
    const Catalogue& catalogue = tables.catalogue;
    std::set<std::string> table_names;
    for (const auto& entry : catalogue) table_names.insert(entry.first);
    check_names(input_path, query_line_number, query_line, names, table_names);

    // join(...join(join(T1, T1), T2)..., Tn): the fold starts with T1 joined with
    // itself, which is T1 again when its rows are distinct. Each join extends the
    // rows so far in place; the last one is written as it is computed, never held whole.
    JoinedRows accumulated(catalogue.at(names.front()));
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        progress.start(Progress::Step::joining, k + 1, names.size());
        if (k == 0 && tables.first_distinct) continue;
        join_step(accumulated, k, names, catalogue, options);
    }
    // The result's rows are counted by the join.
    progress.start(Progress::Step::writing_result, names.size(), names.size());
    const Table& last = catalogue.at(names.back());
    write_join(file, accumulated, last, options,
               accumulated.whole_table() == &last ? tables.first_distinct : std::optional<bool>());
    write_line(file, "");
    write_line(file, "");
}

}  // namespace natjoin
