// The phases of a run: query line, table blocks and their echo, lookup of the
// query's names, the fold of joins, and the result.
#include "evaluate.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "input_lines.hpp"
#include "progress.hpp"
#include "query.hpp"
#include "quote.hpp"
#include "run_error.hpp"
#include "table.hpp"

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

// Reads every table block, stores it under its name (a later block of the same
// name replaces the earlier one) and echoes it.
Catalogue read_tables(Input& input, LineSink& out) {
    Catalogue catalogue;
    std::string_view line;
    for (;;) {
        do {
            if (!input.lines.next(line)) return catalogue;
        } while (line.empty());
        Table table(input.store);
        bool more = true;
        try {
            table.set_key(line);
            RowAppender rows(table);
            // A block ends at an empty line; a line of blanks is a row line.
            while ((more = input.lines.next(line)) && !line.empty()) rows.append(line);
        } catch (const FormatError& error) {
            throw input.fault(error.what());
        }
        std::string name = table.name;
        const Table& stored = catalogue.insert_or_assign(name, std::move(table)).first->second;
        write_text_form(out, stored);
        write_line(out, "");
        if (!more) return catalogue;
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
    LineSink& out = progress.shown() ? static_cast<LineSink&>(counted) : file;
    Input input(input_bytes, input_path);
    const std::string_view query_line = read_query_line(input.lines, input.path());
    const std::size_t query_line_number = input.lines.number();
    const std::vector<std::string> names = query_names(query_line);
    progress.start(Progress::Step::echoing);
    write_line(out, query_line);
    write_line(out, "");

    const Catalogue catalogue = read_tables(input, out);
    std::set<std::string> table_names;
    for (const auto& entry : catalogue) table_names.insert(entry.first);
    check_names(input.path(), query_line_number, query_line, names, table_names);

    // join(...join(join(T1, T1), T2)..., Tn): the fold starts with T1 joined with
    // itself. The last join is written as it is computed, never held whole.
    const Table* accumulated = &catalogue.at(names.front());
    Table result;
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        progress.start(Progress::Step::joining, k + 1, names.size());
        result = join_step(*accumulated, k, names, catalogue, progress);
        accumulated = &result;
    }
    // The result's rows are counted by the join, a batch at a time.
    progress.start(Progress::Step::writing_result, names.size(), names.size());
    write_join(file, *accumulated, catalogue.at(names.back()), &progress);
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
