// Splits the input into lines: a UTF-8 byte order mark at the start is skipped and
// one carriage return before each line feed is dropped. Tested in tests/evaluate_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace natjoin {

class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {
        if (rest_.starts_with("\xEF\xBB\xBF")) rest_.remove_prefix(3);
    }

    // The next line, without its line end; false at the end of the input. Text after
    // the last line feed is a line of its own.
    bool next(std::string_view& line) {
        if (rest_.empty()) return false;
        std::size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++number_;
        return true;
    }

    // The number of the line last read, counting from 1.
    std::size_t number() const { return number_; }

private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

}  // namespace natjoin
