// The blocks are read as natjoin reads them. A block of a table that the query names
// is written as it is read; a later block of the same name writes the file again, as
// natjoin would use the later block. Text that the engine cannot hold is reported only
// once the input has passed all of natjoin's checks, since natjoin's refusal comes first.
#include "sql/convert.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/query.hpp"
#include "core/table.hpp"
#include "core/table_blocks.hpp"
#include "sql/engine.hpp"
#include "sql/text.hpp"
#include "system/staging_folder.hpp"

namespace natjoin {
namespace {

// Turns the input into CSV files in one pass. Converter::run() reads the query line, gives each
// distinct name in it a file number and then reads block after block; a block whose name has a
// number goes through a TableWriter, which writes its rows and gathers their sizes. The order is
// fixed: the numbers must exist before the first block, and names and text are judged only after
// the last. Each writer keeps at most one refusal, stored in a slot indexed like the tables, and
// the one with the lowest line number is reported.
struct Refusal {
    std::size_t line_number;
    std::string message;
};

// t1.csv for the table of index 0.
std::string csv_name(std::size_t index) {
    std::string name = "t";
    name += std::to_string(index + 1);
    name += ".csv";
    return name;
}

// Serves one block: the constructor writes the header line, add_row() one line a row, and finish()
// closes the file and hands over the sizes.
class TableWriter {
public:
    TableWriter(const StagingFolder& folder, const std::string& name, const Table& header,
                const Engine& engine, std::size_t line_number)
        : file_(folder.create(name)),
          needs_utf8_(engine.needs_utf8),
          postgres_(engine.stores_rows) {
        longest_fields_.assign(header.column_names.size(), 0);
        if (postgres_) column_bytes_.assign(header.column_names.size(), 0);
        std::string line;
        // The file has one column more than the table: # heads the row number that add_row() puts
        // first.
        append_csv_field(line, "#");
        for (std::size_t k = 0; k < header.column_names.size(); ++k) {
            check(header.column_names[k], line_number, "column name ", k);
            line += ',';
            append_csv_field(line, header.column_names[k]);
        }
        put(line);
    }

    void add_row(const std::vector<std::string_view>& values, std::size_t line_number) {
        std::string& line = line_;
        line.clear();
        // Counts from 1 in each block; query.py takes this number less 1 as the row's place in the
        // order.
        append_csv_field(line, std::to_string(++rows_));
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!refusal) check(values[k], line_number, "value ", k);
            line += ',';
            const std::size_t start = line.size();
            append_csv_field(line, values[k]);
            longest_fields_[k] = std::max(longest_fields_[k], line.size() - start);
        }
        put(line);
        // The largest row and the largest value of each column are kept apart, as they may come
        // from different rows: rows with stored sizes 10, 2 and 3, 8 give row_bytes_ 12 and
        // column_bytes_ 10 and 8.
        if (postgres_) {
            std::size_t bytes = 0;
            for (std::size_t k = 0; k < values.size(); ++k) {
                const std::size_t stored = postgres_stored_bytes(values[k]);
                bytes += stored;
                column_bytes_[k] = std::max(column_bytes_[k], stored);
            }
            row_bytes_ = std::max(row_bytes_, bytes);
        }
    }

    void finish(CsvTable& table) {
        file_.close();
        table.rows = rows_;
        table.longest_line = longest_line_;
        table.postgres_row_bytes = row_bytes_;
        // The vectors are moved out, so no row may be added after finish(); `refusal` can still be
        // read.
        table.postgres_column_bytes = std::move(column_bytes_);
        table.longest_fields = std::move(longest_fields_);
    }

    std::optional<Refusal> refusal;  // the first text of the block that the engine cannot hold

private:
    // `what` and `k` say which text it is: "value " and 0 for the first value.
    void check(std::string_view text, std::size_t line_number, const char* what, std::size_t k) {
        if (refusal) return;
        const std::string why = text_refusal(text, needs_utf8_);
        if (!why.empty()) refusal = Refusal{line_number, what + std::to_string(k + 1) + " " + why};
    }
    void put(std::string& line) {
        line += '\n';
        // Measured after the line feed is added, so longest_line_ includes it.
        longest_line_ = std::max(longest_line_, line.size());
        file_.write(line);
    }

    BufferedFile file_;
    bool needs_utf8_, postgres_;
    std::size_t rows_ = 0, longest_line_ = 0;
    std::size_t row_bytes_ = 0;  // the values' part of the largest row, for PostgreSQL
    std::vector<std::size_t> column_bytes_;
    std::vector<std::size_t> longest_fields_;
    // A member so that its memory is used again from row to row.
    std::string line_;
};

class Converter {
public:
    Converter(ChunkedLines& lines, const std::string& path, const StagingFolder& folder,
              const Engine& engine)
        : lines_(lines), blocks_(lines, path), path_(path), folder_(folder), engine_(engine) {}

    Conversion run();

private:
    bool read_block();
    void number_tables(const std::vector<std::string>& names);
    void refuse_unwritable_text() const;

    ChunkedLines& lines_;
    BlockReader<ChunkedLines> blocks_;
    const std::string& path_;
    const StagingFolder& folder_;
    const Engine& engine_;
    Conversion result_;
    std::map<std::string, std::size_t> numbers_;  // query name -> index of its CSV file
    // Indexed like result_.tables, one slot a CSV file.
    std::vector<std::optional<Refusal>> refusals_;
    std::set<std::string> table_names_;
    std::vector<std::string_view> values_;
};

// Gives each distinct name one file and each place in the query an index: names r, s, r make two
// tables and the query 0, 1, 0. try_emplace leaves the entry of a repeated name as it is.
void Converter::number_tables(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto [entry, added] = numbers_.try_emplace(name, result_.tables.size());
        if (added) result_.tables.emplace_back();
        result_.query.push_back(entry->second);
    }
    refusals_.resize(result_.tables.size());
}

// Reads the next block; false when the input has none.
bool Converter::read_block() {
    Table header;
    if (!blocks_.next_header(header)) return false;
    // Names of blocks that the query does not use are kept too, for check_names() at the end.
    table_names_.insert(header.name);
    const auto number = numbers_.find(header.name);
    std::unique_ptr<TableWriter> writer;
    if (number != numbers_.end())
        writer = std::make_unique<TableWriter>(folder_, csv_name(number->second), header, engine_,
                                               lines_.number());
    // The rows of a block without a writer are read as well, since the next header comes only
    // after them.
    std::string_view line;
    while (blocks_.next_row(line, values_))
        if (writer) writer->add_row(values_, lines_.number());
    if (writer) {
        CsvTable& table = result_.tables[number->second];
        // For a later block of the same name, these lines replace what the earlier one left, its
        // refusal included: a writer without one empties the slot, so text in a file that was
        // written over is not reported.
        table.column_names = header.column_names;
        table.name = header.name;
        writer->finish(table);
        refusals_[number->second] = writer->refusal;
    }
    return true;
}

void Converter::refuse_unwritable_text() const {
    const Refusal* first = nullptr;
    for (const std::optional<Refusal>& refusal : refusals_)
        if (refusal && (!first || refusal->line_number < first->line_number)) first = &*refusal;
    if (first) throw input_fault(path_, first->line_number, first->message);
}

Conversion Converter::run() {
    // A string of its own, as the text is needed again after the blocks have been read through the
    // same buffer.
    const std::string query_line(read_query_line(lines_, path_));
    const std::size_t query_line_number = lines_.number();
    const std::vector<std::string> names = query_names(query_line);
    number_tables(names);
    const std::set<std::string, std::less<>> watched(names.begin(), names.end());
    blocks_.watch_for_headers_of(watched);
    while (read_block()) {}
    // Even the last block may hold a table that the query names, so a missing one is known only
    // now.
    check_names(path_, query_line_number, query_line, names, table_names_,
                blocks_.header_like_rows());
    refuse_unwritable_text();
    return result_;
}

}  // namespace

Conversion write_tables(ChunkedLines& lines, const std::string& input_path,
                        const StagingFolder& folder, const Engine& engine) {
    return Converter(lines, input_path, folder, engine).run();
}

}  // namespace natjoin
