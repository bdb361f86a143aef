// Splits the input into lines: a UTF-8 byte order mark at the start is skipped and
// one carriage return before each line feed is dropped. Tested in tests/natjoin/evaluate_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace natjoin {

// Takes the first line off `rest`, which is not empty: the text up to the first line
// feed, without that line feed and without one carriage return before it. Text after
// the last line feed is a line of its own.
inline std::string_view take_line(std::string_view& rest) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

inline bool starts_with_byte_order_mark(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF");
}

class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {
        if (starts_with_byte_order_mark(rest_)) rest_.remove_prefix(3);
    }

    // The next line, without its line end; false at the end of the input. Text after
    // the last line feed is a line of its own.
    bool next(std::string_view& line) {
        if (rest_.empty()) return false;
        line = take_line(rest_);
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
