// Packing of cells into 64 bits: 40 bits of offset, 24 bits of length.
// Longer texts keep their span in a side table. Tested in tests/core/table_test.cpp.
#include "core/text_store.hpp"

#include <functional>
#include <stdexcept>

namespace natjoin {
namespace {

constexpr int length_bits = 24;
constexpr std::uint64_t long_marker = (std::uint64_t{1} << length_bits) - 1;
constexpr std::uint64_t offset_limit = std::uint64_t{1} << (64 - length_bits);

}  // namespace

TextStore::TextStore(std::shared_ptr<const std::string> base) : base_(std::move(base)) {}

Cell TextStore::add(std::string_view text) {
    if (base_ && !text.empty()) {
        const char* begin = base_->data();
        const char* end = begin + base_->size();
        std::less_equal<const char*> le;
        if (le(begin, text.data()) && le(text.data() + text.size(), end))
            return locate(static_cast<std::uint64_t>(text.data() - begin), text.size());
    }
    std::uint64_t offset = (base_ ? base_->size() : 0) + extra_.size();
    extra_.append(text);
    return locate(offset, text.size());
}

Cell TextStore::locate(std::uint64_t offset, std::uint64_t length) {
    if (length < long_marker && offset < offset_limit) return Cell{offset << length_bits | length};
    if (long_cells_.size() >= offset_limit) throw std::length_error("text store is full");
    long_cells_.push_back({offset, length});
    return Cell{(long_cells_.size() - 1) << length_bits | long_marker};
}

std::string_view TextStore::text(Cell cell) const {
    std::uint64_t length = cell.packed & long_marker;
    std::uint64_t offset = cell.packed >> length_bits;
    if (length == long_marker) {
        const Span& span = long_cells_[offset];
        return bytes_at(span.offset, span.length);
    }
    return bytes_at(offset, length);
}

std::string_view TextStore::bytes_at(std::uint64_t offset, std::uint64_t length) const {
    std::uint64_t base_size = base_ ? base_->size() : 0;
    if (offset < base_size) return {base_->data() + offset, length};
    return {extra_.data() + (offset - base_size), length};
}

}  // namespace natjoin
