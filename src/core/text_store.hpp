// Byte storage for the cells of tables: a cell is 8 bytes that locate its text,
// so that tables and join results never copy cell text. Tested in tests/core/table_test.cpp.
#pragma once

#include <cstdint>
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
    Cell add(std::string_view text);
    std::string_view text(Cell cell) const;

private:
    Cell locate(std::uint64_t offset, std::uint64_t length);
    std::string_view bytes_at(std::uint64_t offset, std::uint64_t length) const;

    std::shared_ptr<const std::string> base_;
    std::string extra_;  // copied texts; offsets continue after the base
    struct Span {
        std::uint64_t offset, length;
    };
    std::vector<Span> long_cells_;  // texts too long to pack into a Cell
};

}  // namespace natjoin
