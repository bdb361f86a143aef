// Reading in chunks: the buffer holds the unread part of the current chunk and, for a
// line longer than a chunk, that whole line.
#include "sql/chunked_lines.hpp"

#include "core/input_lines.hpp"

namespace natjoin {

// Splits the input into lines over one buffer: next() looks in it for a line feed and calls
// read_chunk() until one turns up or the input ends, then hands out a view into the buffer, which
// a later read may move or overwrite.
ChunkedLines::ChunkedLines(InputFile& input, RunControl* control, std::size_t chunk_size)
    : input_(input), control_(control), chunk_size_(chunk_size) {}

bool ChunkedLines::read_chunk() {
    if (at_end_) return false;
    // Drops the lines already handed out; scanned_ stays right, as it counts from start_ and not
    // from the buffer's beginning.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + chunk_size_);
    const std::size_t got = input_.read_some(buffer_.data() + old_size, chunk_size_);
    buffer_.resize(old_size + got);
    if (control_) control_->tick(got);
    at_end_ = got == 0;
    return got > 0;
}

bool ChunkedLines::next(std::string_view& line) {
    if (!started_) {
        while (buffer_.size() < 3 && read_chunk()) {}
        if (starts_with_byte_order_mark(buffer_)) start_ = 3;
        started_ = true;
    }
    for (;;) {
        // Skips the bytes already searched, so a line over many chunks is not searched from its
        // start after each read.
        const std::size_t feed = buffer_.find('\n', start_ + scanned_);
        if (feed != std::string::npos || at_end_) {
            // Nothing follows the last line feed, so a file that ends in one has no empty last
            // line.
            if (start_ == buffer_.size()) return false;
            const std::size_t end = feed == std::string::npos ? buffer_.size() : feed + 1;
            std::string_view rest(buffer_.data() + start_, end - start_);
            line = take_line(rest);
            start_ = end;
            scanned_ = 0;
            ++number_;
            return true;
        }
        scanned_ = buffer_.size() - start_;
        read_chunk();
    }
}

}  // namespace natjoin
