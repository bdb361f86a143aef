// Packing of cells into 64 bits: 40 bits of offset, 24 bits of length.
// Longer texts keep their span in a side table. Tested in tests/core/table_test.cpp.
#include "core/text_store.hpp"

#include <stdexcept>

namespace natjoin {

TextStore::TextStore(std::shared_ptr<const std::string> base) : base_(std::move(base)) {
    if (base_) {
        base_data_ = base_->data();
        base_size_ = base_->size();
    }
}

Cell TextStore::copy(std::string_view text) {
    std::uint64_t offset = base_size_ + extra_.size();
    extra_.append(text);
    return locate(offset, text.size());
}

Cell TextStore::locate(std::uint64_t offset, std::uint64_t length) {
    if (length < long_marker && offset < offset_limit) return Cell{offset << length_bits | length};
    if (long_cells_.size() >= offset_limit) throw std::length_error("text store is full");
    long_cells_.push_back({offset, length});
    return Cell{(long_cells_.size() - 1) << length_bits | long_marker};
}

std::string_view TextStore::long_text(std::uint64_t index) const {
    const Span& span = long_cells_[index];
    return bytes_at(span.offset, span.length);
}

}  // namespace natjoin
