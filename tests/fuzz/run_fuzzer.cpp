// Feeds arbitrary bytes as the input file through natjoin::evaluate and checks what
// must hold for every input:
//   - the run ends normally, or with RunError of status 1 whose message is
//     "PATH:LINE: ..." and leaves only complete lines in the output;
//   - on success the output parses back: the query line, an empty line, blocks of a
//     header, rows of the header's column count and one empty line, the last block
//     named "result" and followed by one more empty line;
//   - the echoed query line is the input's first non-empty line, and the echo holds
//     every table block of the input with its name, columns and rows;
//   - the result equals a plain nested-loop join over the echoed tables;
//   - the echo, read back as an input, gives the same output again.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target (tests/fuzz/run.sh). Built with
// NATJOIN_FUZZ_REPLAY it is an ordinary program that runs every file named on its
// command line, or every file in a folder named there (CTest replays the seed corpus).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/evaluate_runs.hpp"
#include "../lib/reference_join.hpp"
#include "core/row_hash.hpp"
#include "core/run_error.hpp"
#include "natjoin/evaluate.hpp"

// ---------------------------------------------------------------------------
// A memory budget for one run. Inputs of a few kilobytes can ask for a result of
// billions of rows (a bag self-join of k duplicates yields k*k rows, and the fold
// repeats that), and the sanitizers abort instead of throwing std::bad_alloc. While a
// run is armed, an allocation that would take the live total past the budget throws
// std::bad_alloc, and the input is skipped as too big; a bad_alloc that the budget did
// not cause is a fault.
namespace {

constexpr std::size_t budget_bytes = std::size_t{4} << 20;
std::atomic<std::size_t> live_bytes{0};
std::atomic<bool> armed{false};
std::atomic<bool> budget_hit{false};
std::size_t armed_base = 0;

void* allocate(std::size_t size) {
    if (armed.load(std::memory_order_relaxed)) {
        const std::size_t live = live_bytes.load(std::memory_order_relaxed);
        const std::size_t used = live > armed_base ? live - armed_base : 0;
        if (size > budget_bytes || used + size > budget_bytes) {
            budget_hit = true;
            throw std::bad_alloc();
        }
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

// Arms the budget for one scope.
struct Budget {
    Budget() {
        budget_hit = false;
        armed_base = live_bytes.load();
        armed = true;
    }
    ~Budget() { armed = false; }
};

}  // namespace

void* replaced_allocate(std::size_t size, bool nothrow) {
    (void)nothrow;
    return allocate(size);
}
void replaced_release(void* p) noexcept { release(p); }
#include "../lib/replaced_new.hpp"

// ---------------------------------------------------------------------------
namespace {

const std::string input_path = "in.txt";

[[noreturn]] void fault(const std::string& what, const std::string& output) {
    std::fprintf(stderr, "natjoin fuzz check failed: %s\n--- output (%zu bytes) ---\n%.4000s\n",
                 what.c_str(), output.size(), output.c_str());
    std::abort();
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = text.find(sep, pos);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(pos));
            return parts;
        }
        parts.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

// The input's lines as the tool reads them: a UTF-8 byte order mark at the start is
// skipped, one carriage return at each line's end is dropped.
std::vector<std::string> input_lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    if (text.back() == '\n') text.remove_suffix(1);
    for (std::string& line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// A table as the output shows it: columns in the order of its header.
using natjoin::testing_views::Plain;

struct ParsedOutput {
    std::string query_line;
    std::vector<Plain> tables;  // the echo, in order
    Plain result;
    std::size_t echo_bytes = 0;  // length of the query line and the echoed blocks
};

ParsedOutput parse_output(const std::string& output) {
    if (output.empty() || output.back() != '\n')
        fault("output does not end with a line feed", output);
    const std::vector<std::string> lines =
        split(std::string_view(output).substr(0, output.size() - 1), '\n');
    ParsedOutput parsed;
    if (lines.size() < 2 || lines[1] != "") fault("no query line and empty line", output);
    parsed.query_line = lines[0];
    std::size_t at = 2, offset = lines[0].size() + 2;
    std::vector<Plain> blocks;
    std::vector<std::size_t> block_ends;
    // Blocks until only the final empty line is left.
    while (at < lines.size()) {
        if (at + 1 == lines.size()) {
            if (lines[at] != "") fault("output ends without its final empty line", output);
            break;
        }
        const std::string& header = lines[at];
        const std::size_t open = header.find('(');
        if (header.empty() || open == std::string::npos || header.back() != ')')
            fault("malformed header line \"" + header + "\"", output);
        Plain table;
        table.name = header.substr(0, open);
        table.columns =
            split(std::string_view(header).substr(open + 1, header.size() - open - 2), ',');
        for (std::size_t c = 1; c < table.columns.size(); ++c)
            if (!(table.columns[c - 1] < table.columns[c]))
                fault("header columns not strictly in bytewise order: \"" + header + "\"", output);
        offset += header.size() + 1;
        ++at;
        for (;; ++at) {
            if (at >= lines.size())
                fault("block of \"" + table.name + "\" has no closing empty line", output);
            offset += lines[at].size() + 1;
            if (lines[at].empty()) break;
            std::vector<std::string> row = split(lines[at], ',');
            if (row.size() != table.columns.size())
                fault("row \"" + lines[at] + "\" does not have the header's column count", output);
            for (const std::string& value : row)
                if (value.empty()) fault("empty value in row \"" + lines[at] + "\"", output);
            table.rows.push_back(std::move(row));
        }
        ++at;
        blocks.push_back(std::move(table));
        block_ends.push_back(offset);
    }
    if (blocks.empty()) fault("no result block", output);
    if (blocks.back().name != "result") fault("last block is not named \"result\"", output);
    parsed.result = std::move(blocks.back());
    blocks.pop_back();
    parsed.echo_bytes = blocks.empty() ? lines[0].size() + 2 : block_ends[blocks.size() - 1];
    parsed.tables = std::move(blocks);
    if (offset + 1 != output.size())
        fault("output does not end with exactly two empty lines", output);
    return parsed;
}

// The query's names: the text after "join(" without the line's last character,
// split at commas, nothing trimmed.
std::vector<std::string> query_names(const std::string& query_line) {
    return split(std::string_view(query_line).substr(5, query_line.size() - 6), ',');
}

// `table` in the output's order: columns sorted bytewise.
Plain sorted_columns(const Plain& table) {
    std::vector<std::size_t> order(table.columns.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return table.columns[x] < table.columns[y]; });
    Plain out;
    out.name = table.name;
    for (std::size_t c : order) out.columns.push_back(table.columns[c]);
    for (const auto& row : table.rows) {
        std::vector<std::string> sorted;
        for (std::size_t c : order) sorted.push_back(row[c]);
        out.rows.push_back(std::move(sorted));
    }
    return out;
}

void check_result(const ParsedOutput& parsed, const std::string& output) {
    std::map<std::string, const Plain*> catalogue;  // a later table of a name wins
    for (const Plain& table : parsed.tables) catalogue[table.name] = &table;
    const std::vector<std::string> names = query_names(parsed.query_line);
    for (const std::string& name : names)
        if (!catalogue.contains(name))
            fault("the run succeeded but no table \"" + name + "\" was echoed", output);

    std::size_t work = 2'000'000;  // comparisons; a bigger case is not checked here
    Plain accumulated = *catalogue.at(names.front());
    for (const std::string& name : names) {
        std::optional<Plain> next =
            natjoin::testing_views::reference_join(accumulated, *catalogue.at(name), work);
        if (!next) return;
        accumulated = std::move(*next);
    }
    const Plain expected = sorted_columns(accumulated);
    if (expected.columns != parsed.result.columns)
        fault("result columns differ from the nested loop", output);
    if (expected.rows.size() != parsed.result.rows.size())
        fault("result has " + std::to_string(parsed.result.rows.size()) +
                  " rows, the nested loop " + std::to_string(expected.rows.size()),
              output);
    for (std::size_t r = 0; r < expected.rows.size(); ++r)
        if (expected.rows[r] != parsed.result.rows[r])
            fault("result row " + std::to_string(r + 1) + " differs from the nested loop", output);
}

// The echo holds every table block of the input, in input order, with the same name,
// the same columns and the same rows (values moved into the sorted column order).
// A block is a run of non-empty lines after the query line; its first line is the
// header. Header columns: the text after "(" without the line's last character, split
// at commas, blanks after a comma skipped; when the blanks run to the end of the line
// no column follows.
void check_echo(const std::string& input, const ParsedOutput& parsed, const std::string& output) {
    const std::vector<std::string> lines = input_lines(input);
    std::size_t at = 0;
    while (at < lines.size() && lines[at].empty()) ++at;
    std::vector<std::vector<std::string>> blocks;
    for (++at; at < lines.size(); ++at) {
        if (lines[at].empty()) continue;
        if (blocks.empty() || lines[at - 1].empty()) blocks.emplace_back();
        blocks.back().push_back(lines[at]);
    }
    if (blocks.size() != parsed.tables.size())
        fault("the input has " + std::to_string(blocks.size()) + " table blocks, the echo " +
                  std::to_string(parsed.tables.size()),
              output);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<std::string>& block = blocks[b];
        const Plain& echoed = parsed.tables[b];
        const std::string& header = block.front();
        const std::size_t open = header.find('(');
        if (open == std::string::npos || header.substr(0, open) != echoed.name)
            fault("echoed table " + std::to_string(b + 1) + " is named \"" + echoed.name +
                      "\", its header line is \"" + header + "\"",
                  output);
        const std::vector<std::string> parts =
            split(std::string_view(header).substr(open + 1), ',');
        std::vector<std::string> columns;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            std::string column = parts[k];
            if (k > 0)
                column.erase(0, column.find_first_not_of(' ') == std::string::npos
                                    ? column.size()
                                    : column.find_first_not_of(' '));
            if (k + 1 == parts.size()) {
                if (column.empty()) break;  // the line ended inside the blanks or after a comma
                column.pop_back();          // the last character of the header
            }
            columns.push_back(column);
        }
        std::vector<std::string> sorted = columns;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != echoed.columns)
            fault("echoed columns of \"" + echoed.name + "\" differ from its header \"" + header +
                      "\"",
                  output);
        if (block.size() - 1 != echoed.rows.size())
            fault("table \"" + echoed.name + "\" has " + std::to_string(block.size() - 1) +
                      " row lines, the echo " + std::to_string(echoed.rows.size()) + " rows",
                  output);
        std::vector<std::size_t> position;  // echoed column c is input column position[c]
        for (const std::string& column : echoed.columns)
            position.push_back(static_cast<std::size_t>(
                std::find(columns.begin(), columns.end(), column) - columns.begin()));
        for (std::size_t r = 1; r < block.size(); ++r) {
            std::vector<std::string> values = split(block[r], ',');
            if (values.size() > 1 && values.back().empty())
                values.pop_back();  // one trailing comma
            bool same = values.size() == columns.size();
            for (std::size_t c = 0; same && c < position.size(); ++c)
                same = values[position[c]] == echoed.rows[r - 1][c];
            if (!same)
                fault("echoed row " + std::to_string(r) + " of \"" + echoed.name +
                          "\" differs from \"" + block[r] + "\"",
                      output);
        }
    }
}

// Reading the echo back gives the same tables, unless a line of the echo ends with a
// carriage return (dropped when read) or a column other than a header's first starts
// with a blank (skipped when read).
bool echo_reads_back(const ParsedOutput& parsed) {
    if (!parsed.query_line.empty() && parsed.query_line.back() == '\r') return false;
    for (const Plain& table : parsed.tables) {
        for (std::size_t c = 1; c < table.columns.size(); ++c)
            if (table.columns[c].starts_with(' ')) return false;
        for (const auto& row : table.rows)
            if (row.back().ends_with('\r')) return false;
    }
    return true;
}

enum class Outcome { done, bad_input, too_big };

Outcome run(const std::string& input, std::string& output) {
    std::ostringstream out;
    // Without this the stream would swallow a failure to grow its buffer and just
    // drop the rest of the output.
    out.exceptions(std::ios::badbit | std::ios::failbit);
    Outcome outcome = Outcome::done;
    try {
        Budget budget;
        natjoin::evaluate_into(std::make_shared<const std::string>(input), input_path, out);
    } catch (const natjoin::RunError& error) {
        output = out.str();
        // A join refused for its size is the memory budget's doing.
        if (std::string_view(error.what()).starts_with("natjoin: out of memory: ")) {
            if (!budget_hit)
                fault(std::string("out of memory without the budget: ") + error.what(), output);
            return Outcome::too_big;
        }
        if (error.status() != natjoin::exit_bad_input)
            fault("RunError with status " + std::to_string(error.status()) + ": " + error.what(),
                  output);
        const std::string message = error.what();
        const std::string prefix = input_path + ":";
        std::size_t digits = 0;
        while (prefix.size() + digits < message.size() && message[prefix.size() + digits] >= '0' &&
               message[prefix.size() + digits] <= '9')
            ++digits;
        if (!message.starts_with(prefix) || digits == 0 ||
            message.compare(prefix.size() + digits, 2, ": ") != 0 ||
            message.find('\n') != std::string::npos)
            fault("message not of the form PATH:LINE: ...: " + message, output);
        const std::size_t line = std::stoul(message.substr(prefix.size(), digits));
        const std::size_t line_count = input_lines(input).size();
        if (line == 0 || line > std::max<std::size_t>(line_count, 1))
            fault(
                "message names line " + std::to_string(line) + " of " + std::to_string(line_count),
                output);
        if (!output.empty() && output.back() != '\n')
            fault("a fault left a partial line in the output", output);
        outcome = Outcome::bad_input;
    } catch (const std::bad_alloc&) {
        if (!budget_hit) fault("std::bad_alloc that the memory budget did not cause", out.str());
        outcome = Outcome::too_big;
    } catch (const std::exception& error) {
        fault(std::string("unexpected exception: ") + error.what(), out.str());
    } catch (...) {
        fault("unexpected exception of unknown type", out.str());
    }
    if (outcome == Outcome::done) output = out.str();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    natjoin::fix_join_hash_key(0x6a09e667f3bcc908ULL);  // so that a failing input replays
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string output;
    if (run(input, output) != Outcome::done) return 0;

    const ParsedOutput parsed = parse_output(output);
    std::string first_line;
    for (const std::string& line : input_lines(input))
        if (!line.empty()) {
            first_line = line;
            break;
        }
    if (parsed.query_line != first_line)
        fault("the echoed query line is not the input's first line", output);
    if (!parsed.query_line.starts_with("join(") || parsed.query_line.size() < 6)
        fault("a run succeeded with the query line \"" + parsed.query_line + "\"", output);

    check_echo(input, parsed, output);
    {
        Budget budget;  // the reference may be skipped for a very big case, never fail
        try {
            check_result(parsed, output);
        } catch (const std::bad_alloc&) {
            if (!budget_hit) throw;
        }
    }

    if (echo_reads_back(parsed)) {
        std::string again;
        const Outcome second = run(output.substr(0, parsed.echo_bytes), again);
        if (second == Outcome::bad_input) fault("the echo, read as an input, is rejected", output);
        if (second == Outcome::done && again != output)
            fault("the echo, read as an input, gives another output:\n" + again, output);
    }
    return 0;
}

#ifdef NATJOIN_FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iterator>

// Replays files: each argument is a file or a folder of files.
int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...  (no input files found)\n", argv[0]);
        return 2;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", file.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
#endif
