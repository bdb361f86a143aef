// The phases of a run: query line, table blocks and their echo, lookup of the
// query's names, the fold of joins, and the result.
#include "evaluate.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "input_lines.hpp"
#include "progress.hpp"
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

    RunError fault(std::size_t line_number, const std::string& message) const {
        return RunError(exit_bad_input, path_ + ":" + std::to_string(line_number) + ": " + message);
    }
    RunError fault(const std::string& message) const { return fault(lines.number(), message); }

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

// Names between "join(" and the last character of the line, which is dropped
// whatever it is; commas split, nothing is trimmed.
std::vector<std::string> query_names(std::string_view query_line) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t pos = 5; pos < query_line.size(); ++pos) {
        if (query_line[pos] == ',' || pos + 1 == query_line.size()) {
            names.push_back(std::move(current));
            current.clear();
        } else {
            current += query_line[pos];
        }
    }
    return names;
}

std::string_view read_query_line(Input& input) {
    std::string_view line;
    do {
        if (!input.lines.next(line))
            throw input.fault(std::max<std::size_t>(input.lines.number(), 1),
                              "the input has no query line; expected a first line such as "
                              "\"join(emp,dept)\"");
    } while (line.empty());
    if (!line.starts_with("join("))
        throw input.fault("the query line " + quote(line) +
                          " does not begin with \"join(\"; expected e.g. \"join(emp,dept)\"");
    if (line == "join(")
        throw input.fault("the query line names no table; expected e.g. \"join(emp,dept)\"");
    return line;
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

std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// Why `name` (from the query line) may have missed the table that was meant.
std::string probable_cause(const std::string& name, bool is_last, std::string_view query_line,
                           const Catalogue& catalogue) {
    const char dropped = query_line.back();  // the query line's last character is dropped
    auto meant = [](const std::string& table_name, const char* why) {
        return "; did you mean " + quote(table_name) + "? " + why;
    };
    for (const auto& [table_name, table] : catalogue) {
        if (without_blanks(name) == without_blanks(table_name))
            return meant(table_name, "names are not trimmed");
        if (is_last && name == table_name + ")")
            return meant(table_name, "text after the closing \")\" became part of the last name");
    }
    if (is_last && dropped != ')') {
        const std::string whole = name + dropped;
        if (catalogue.contains(whole))
            return meant(whole, "the last character of the query line is always dropped, so end "
                                "it with \")\"");
        return "; the query line does not end with \")\", and its last character is always "
               "dropped";
    }
    if (name.empty())
        return " (two commas in a row, or a comma right before the \")\", give an empty name)";
    return "";
}

void check_names(const Input& input, std::size_t query_line_number, std::string_view query_line,
                 const std::vector<std::string>& names, const Catalogue& catalogue) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!catalogue.contains(names[k]))
            throw input.fault(query_line_number,
                              "the query names " + quote(names[k]) +
                                  " but no table of that name was read" +
                                  probable_cause(names[k], k + 1 == names.size(), query_line,
                                                 catalogue));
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
    const std::string_view query_line = read_query_line(input);
    const std::size_t query_line_number = input.lines.number();
    const std::vector<std::string> names = query_names(query_line);
    progress.start(Progress::Step::echoing);
    write_line(out, query_line);
    write_line(out, "");

    const Catalogue catalogue = read_tables(input, out);
    check_names(input, query_line_number, query_line, names, catalogue);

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
