// Prints a result block as natjoin writes it ("result(NAMES)" and one line per row),
// either cut from natjoin's output file or read back from the result.csv that an
// engine wrote, so that tests/sql/run.sh can compare the two byte for byte.
//
//   natjoin_result_block --output OUTPUT    the last block of natjoin's output file
//   natjoin_result_block --csv RESULT.CSV   the same from the CSV file
//
// The CSV file is read strictly: every field double-quoted with "" for a quote,
// fields separated by ",", every record ended by a line feed, all records as long
// as the first, and no field holding a comma (natjoin's names and values never do,
// so two fields run together cannot pass for two). Anything else is reported with
// its byte offset, status 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output file ends with the result block and two empty lines; no line of a
// block is empty, so the block starts after the last empty line before them.
std::string block_of_output(const std::string& text) {
    if (text.size() < 4 || text.compare(text.size() - 3, 3, "\n\n\n") != 0)
        throw std::runtime_error("the output file does not end with a line and two empty lines");
    const std::string body = text.substr(0, text.size() - 2);
    const std::size_t start = body.rfind("\n\n");
    if (start == std::string::npos) throw std::runtime_error("the output file has a single block");
    return body.substr(start + 2);
}

class CsvReader {
public:
    explicit CsvReader(const std::string& text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }

    std::vector<std::string> record() {
        std::vector<std::string> fields;
        for (;;) {
            fields.push_back(field());
            const char next = take("',' or a line feed after a field");
            if (next == '\n') return fields;
            if (next != ',') fail("',' or a line feed after a field");
        }
    }

    [[noreturn]] void fail(const std::string& expected) const {
        throw std::runtime_error("result.csv: byte " + std::to_string(pos_) + ": expected " +
                                 expected);
    }

private:
    char take(const std::string& expected) {
        if (pos_ == text_.size()) fail(expected);
        return text_[pos_++];
    }

    std::string field() {
        if (take("a field") != '"') fail("a field in double quotes");
        std::string value;
        for (;;) {
            const char c = take("the closing quote of a field");
            if (c == ',') {
                --pos_;
                fail("no comma inside a field");
            } else if (c != '"') {
                value += c;
            } else if (pos_ < text_.size() && text_[pos_] == '"') {
                value += '"';
                ++pos_;
            } else {
                return value;
            }
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

std::string joined(const std::vector<std::string>& values) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) line += (i ? "," : "") + values[i];
    return line;
}

std::string block_of_csv(const std::string& text) {
    CsvReader csv(text);
    if (csv.done()) csv.fail("a header record");
    const std::vector<std::string> names = csv.record();
    std::string block = "result(" + joined(names) + ")\n";
    while (!csv.done()) {
        const std::vector<std::string> row = csv.record();
        if (row.size() != names.size())
            throw std::runtime_error("result.csv: a record has " + std::to_string(row.size()) +
                                     " fields, the header " + std::to_string(names.size()));
        block += joined(row) + "\n";
    }
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "--output" && mode != "--csv") {
        std::cerr << "usage: natjoin_result_block --output OUTPUT | --csv RESULT.CSV\n";
        return 2;
    }
    try {
        const std::string text = read_file(argv[2]);
        std::cout << (mode == "--output" ? block_of_output(text) : block_of_csv(text));
        return std::cout.flush() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "natjoin_result_block: " << e.what() << "\n";
        return 1;
    }
}
