// The phases of a run: query line, table blocks and their echo, lookup of the
// query's names, the fold of joins, and the result.
#include "natjoin/evaluate.hpp"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/input_lines.hpp"
#include "core/query.hpp"
#include "core/quote.hpp"
#include "core/run_error.hpp"
#include "core/table.hpp"
#include "core/table_block.hpp"
#include "output/progress.hpp"

namespace natjoin {
namespace {

using Catalogue = std::map<std::string, Table>;

class Input {
public:
    Input(const std::shared_ptr<const std::string>& bytes, const std::string& path)
        : lines(*bytes), store(std::make_shared<TextStore>(bytes)), path_(path) {}

    RunError fault(const std::string& message) const {
        return input_fault(path_, lines.number(), message);
    }
    const std::string& path() const { return path_; }

    LineReader lines;
    std::shared_ptr<TextStore> store;  // cells of the input tables point into the input

private:
    const std::string& path_;
};

void write_line(LineSink& out, std::string_view text) {
    std::string line(text);
    line += '\n';
    out.put_line(line);
}

void write_echo(RowLinesEcho& echo, LineSink& sink) {
    echo.write(sink);
    sink.put_line("\n");
}

// The echo of a table built from its block.
void write_table(const Table& table, const BlockRows& rows, LineSink& out) {
    TextFormWriter(table, rows.longest).write(out);
    out.put_line("\n");
}

// A block with fewer rows is echoed on the caller's thread, unless it is the last
// (whose echo goes beside the joins): a thread of its own would cost more than
// the echo.
constexpr std::size_t echo_beside_from = 1024;

// Whether no block follows the one whose rows were just checked.
bool last_block(LineReader lines, const BlockRows& rows) {
    std::string_view line;
    if (rows.more)
        while (lines.next(line))
            if (!line.empty()) return false;
    return true;
}

// The rows of a block whose echo goes beside: checked, then, when the block is large
// or the last one, echoed from their lines on a thread of its own while the table is
// built from them; a smaller block is built, then echoed from its table.
BlockRows read_block_beside(LineReader& lines, Table& table, LineSink& out,
                            std::deque<RowLinesEcho>& echoes) {
    const LineReader first_row = lines;
    const BlockRows rows = check_rows(lines, table);
    if (rows.count >= echo_beside_from || last_block(lines, rows)) {
        RowLinesEcho& echo = echoes.emplace_back(table, first_row, rows);
        out.put_lines_beside([&echo](LineSink& sink) { write_echo(echo, sink); });
        append_rows(table, first_row, rows);
    } else {
        append_rows(table, first_row, rows);
        write_table(table, rows, out);
    }
    return rows;
}

// The tables read, and whether the rows of the one the query names first are distinct.
struct Tables {
    Catalogue catalogue;
    bool first_distinct = false;
};

// Reads every table block, stores it under its name (a later block of the same
// name replaces the earlier one) and echoes it. When the sink has threads of its
// own, a block's row lines are checked first and its echo is written from them,
// beside the building of the table and everything after it; `echoes` keeps the
// echo written beside alive. Otherwise each block is read in one pass and echoed
// from its table. The table named `first_name` is checked for duplicate rows.
Tables read_tables(Input& input, LineSink& out, std::deque<RowLinesEcho>& echoes,
                   const std::string& first_name) {
    Tables tables;
    Catalogue& catalogue = tables.catalogue;
    std::string_view line;
    for (;;) {
        do {
            if (!input.lines.next(line)) return tables;
        } while (line.empty());
        Table table(input.store);
        BlockRows rows;
        try {
            table.set_key(line);
            if (out.runs_beside()) {
                rows = read_block_beside(input.lines, table, out, echoes);
            } else {
                rows = read_rows(input.lines, table);
                write_table(table, rows, out);
            }
        } catch (const FormatError& error) {
            throw input.fault(error.what());
        }
        // Whether the fold's first join can be skipped is known while the echo is
        // still being written, not after it.
        if (table.name == first_name) tables.first_distinct = rows_distinct(table);
        std::string name = table.name;
        catalogue.insert_or_assign(std::move(name), std::move(table));
        if (!rows.more) return tables;
    }
}

// Step k of the fold; when memory runs out for its rows, says which step it was.
Table join_step(const Table& left, std::size_t k, const std::vector<std::string>& names,
                const Catalogue& catalogue, Progress& progress) {
    try {
        return Table::join(left, catalogue.at(names[k]), &progress);
    } catch (JoinTooLarge& error) {
        error.step = "join " + std::to_string(k + 1) + " of " + std::to_string(names.size()) +
                     " (" + (k == 0 ? quote(names[0]) : "the result so far") + " with " +
                     quote(names[k]) + ")";
        throw;
    }
}

}  // namespace

void evaluate(std::shared_ptr<const std::string> input_bytes, const std::string& input_path,
              LineSink& file, Progress& progress) {
    CountingSink counted(file, progress);
    LineSink& out = progress.wants_total() ? static_cast<LineSink&>(counted) : file;
    Input input(input_bytes, input_path);
    const std::string_view query_line = read_query_line(input.lines, input.path());
    const std::size_t query_line_number = input.lines.number();
    const std::vector<std::string> names = query_names(query_line);
    progress.start(Progress::Step::echoing);
    write_line(out, query_line);
    write_line(out, "");

    // The echo of a table may be written beside what follows, which only reads the
    // tables; the joined rows wait for it. It has ended before the tables and the
    // echo's own state go, whatever happens.
    std::deque<RowLinesEcho> echoes;
    struct EchoEnds {
        LineSink& out;
        ~EchoEnds() { out.wait_beside(); }
    } echo_ends{out};
    const Tables tables = read_tables(input, out, echoes, names.front());
    const Catalogue& catalogue = tables.catalogue;
    std::set<std::string> table_names;
    for (const auto& entry : catalogue) table_names.insert(entry.first);
    check_names(input.path(), query_line_number, query_line, names, table_names);

    // join(...join(join(T1, T1), T2)..., Tn): the fold starts with T1 joined with
    // itself, which is T1 again when its rows are distinct. The last join is written
    // as it is computed, never held whole.
    const Table* accumulated = &catalogue.at(names.front());
    Table result;
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        progress.start(Progress::Step::joining, k + 1, names.size());
        if (k == 0 && tables.first_distinct) continue;
        result = join_step(*accumulated, k, names, catalogue, progress);
        accumulated = &result;
    }
    // The result's rows are counted by the join, a batch at a time.
    progress.start(Progress::Step::writing_result, names.size(), names.size());
    const Table& last = catalogue.at(names.back());
    write_join(file, *accumulated, last, &progress,
               accumulated == &last ? tables.first_distinct : std::optional<bool>());
    write_line(file, "");
    write_line(file, "");
}

void evaluate(std::shared_ptr<const std::string> input_bytes, const std::string& input_path,
              LineSink& out) {
    Progress none(nullptr);
    evaluate(std::move(input_bytes), input_path, out, none);
}

void evaluate(std::shared_ptr<const std::string> input_bytes, const std::string& input_path,
              std::ostream& out) {
    StreamSink sink(out);
    evaluate(std::move(input_bytes), input_path, sink);
}

}  // namespace natjoin
