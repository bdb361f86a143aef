// Byte storage for the cells of tables: a cell is 8 bytes that locate its text,
// so that tables and join results never copy cell text. Tested in tests/core/table_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace natjoin {

// Where a cell's text lies in its table's TextStore.
struct Cell {
    std::uint64_t packed = 0;
    friend bool operator==(Cell, Cell) = default;
};

// Append-only storage of cell texts. Texts already stored never change (the copied
// ones may move as the store grows; cells locate them by offset),
// so tables that share a store still behave as independent values.
class TextStore {
public:
    TextStore() = default;
    // The store refers to `base` (typically a whole input file) without copying it.
    explicit TextStore(std::shared_ptr<const std::string> base);

    // A cell for `text`: points into `base` when `text` lies inside it, else copies it.
    // Inline for a table's rows read from the base, whose every cell is added here.
    Cell add(std::string_view text) {
        if (!text.empty() && inside_base(text)) {
            const auto offset = static_cast<std::uint64_t>(text.data() - base_data_);
            if (text.size() < long_marker && offset < offset_limit)
                return Cell{offset << length_bits | text.size()};
            return locate(offset, text.size());
        }
        return copy(text);
    }
    // Whether `span` lies inside the base, close enough to its start and short enough
    // that every text inside it packs into a cell: then `in_base` makes their cells.
    bool holds(std::string_view span) const {
        return inside_base(span) && span.size() < long_marker &&
               static_cast<std::uint64_t>(span.data() + span.size() - base_data_) < offset_limit;
    }
    // The cell of a text, not empty, inside a span that `holds` said yes to; the
    // cell `add` would give, without its checks.
    Cell in_base(std::string_view text) const {
        return Cell{static_cast<std::uint64_t>(text.data() - base_data_) << length_bits |
                    text.size()};
    }
    // Inline: the joins, the hashes and the text forms ask for a text per cell they read.
    std::string_view text(Cell cell) const {
        const std::uint64_t length = cell.packed & long_marker;
        const std::uint64_t offset = cell.packed >> length_bits;
        if (length == long_marker) [[unlikely]]
            return long_text(offset);
        return bytes_at(offset, length);
    }

private:
    static constexpr int length_bits = 24;
    static constexpr std::uint64_t long_marker = (std::uint64_t{1} << length_bits) - 1;
    static constexpr std::uint64_t offset_limit = std::uint64_t{1} << (64 - length_bits);

    bool inside_base(std::string_view text) const {
        const std::less_equal<const char*> le;  // pointers of different objects compared
        return base_data_ && le(base_data_, text.data()) &&
               le(text.data() + text.size(), base_data_ + base_size_);
    }
    Cell copy(std::string_view text);
    Cell locate(std::uint64_t offset, std::uint64_t length);
    std::string_view long_text(std::uint64_t index) const;
    std::string_view bytes_at(std::uint64_t offset, std::uint64_t length) const {
        if (offset < base_size_) return {base_data_ + offset, length};
        return {extra_.data() + (offset - base_size_), length};
    }

    std::shared_ptr<const std::string> base_;
    const char* base_data_ = nullptr;  // base_'s bytes, which never change
    std::uint64_t base_size_ = 0;
    std::string extra_;  // copied texts; offsets continue after the base
    struct Span {
        std::uint64_t offset, length;
    };
    std::vector<Span> long_cells_;  // texts too long to pack into a Cell
};

}  // namespace natjoin
