// The progress line is plain ASCII made of fixed words and numbers, never text
// from the input, so cutting it to the screen's width is cutting bytes.
#include "output/progress.hpp"

#include "system/signals.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace natjoin {
namespace {

using Seconds = std::chrono::duration<double>;

// Appends to a fixed buffer, dropping what does not fit.
class Text {
public:
    Text(char* out, std::size_t size) : out_(out), size_(size) {}
    void add(std::string_view s) {
        const std::size_t n = std::min(s.size(), size_ - length_);
        std::memcpy(out_ + length_, s.data(), n);
        length_ += n;
    }
    void grouped(std::size_t n) {
        char digits[32];
        add({digits, static_cast<std::size_t>(write_grouped(digits, n) - digits)});
    }
    template <typename... Args>
    void printf(const char* format, Args... args) {
        char piece[64];
        const int n = std::snprintf(piece, sizeof piece, format, args...);
        if (n > 0) add({piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1)});
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t size_, length_ = 0;
};

}  // namespace

char* write_grouped(char* out, std::size_t n) {
    char digits[20];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = length - 1; i >= 0; --i) {
        *out++ = digits[i];
        if (i > 0 && i % 3 == 0) *out++ = ',';
    }
    return out;
}

Progress::Progress(ProgressScreen* screen, Clock clock) : screen_(screen), clock_(clock) {
    next_check_ = items_per_clock_read;
    if (screen_) run_start_ = step_start_ = clock_();
}

void Progress::start(Step step, std::size_t k, std::size_t n) {
    if (!screen_) return;
    step_ = step;
    k_ = k;
    n_ = n;
    step_base_ = count_;
    total_ = never;
    step_start_ = clock_();
    next_check_ = count_ + items_per_clock_read;
    draw(step_start_);
}

void Progress::expect(std::size_t total) {
    step_base_ = count_;
    total_ = total;
}

// A long step counts its items here, so this is where it notices a stop signal.
void Progress::check() {
    next_check_ = count_ + items_per_clock_read;
    throw_if_stopped();
    if (screen_) draw(clock_());
}

// Draws only once the run has lasted `quiet_start`, and at most once per `redraw_interval`.
void Progress::draw(std::chrono::steady_clock::time_point now) {
    if (now - run_start_ <= quiet_start) return;
    if (drawn_once_ && now - last_draw_ < redraw_interval) return;
    drawn_once_ = true;
    last_draw_ = now;

    char line[512];
    line[0] = '\r';
    const std::size_t limit = 200;
    const std::size_t width = screen_->width() == 0 ? 80 : screen_->width();
    const std::size_t room = width - 1;  // the last column would wrap on some terminals
    std::size_t length = format(line + 1, limit, now, true);
    if (length > room) length = std::min(room, format(line + 1, limit, now, false));
    // Blanks over what is left of a longer earlier line.
    const std::size_t covered = std::max(length, shown_length_);
    std::memset(line + 1 + length, ' ', covered - length);
    screen_->show({line, 1 + covered});
    shown_length_ = length;
    on_screen_ = true;
}

std::size_t Progress::format(char* out, std::size_t size, std::chrono::steady_clock::time_point now,
                             bool with_rate) const {
    Text text(out, size);
    text.add("natjoin: ");
    switch (step_) {
        case Step::reading: text.add("reading"); break;
        case Step::echoing: text.add("echoing tables"); break;
        case Step::joining: text.printf("join %zu of %zu", k_, n_); break;
        case Step::writing_result: text.printf("join %zu of %zu, writing result", k_, n_); break;
    }
    const bool bytes = step_ == Step::reading;
    const char* unit = bytes ? "MB" : step_ == Step::echoing ? "lines" : "rows";
    auto amount = [&](std::size_t n) {
        if (bytes)
            text.printf("%.1f", static_cast<double>(n) / 1e6);
        else
            text.grouped(n);
    };
    const std::size_t done = count_ - step_base_;
    text.add(": ");
    amount(done);
    if (total_ != never) {
        text.add("/");
        amount(total_);
    }
    text.printf(" %s", unit);
    if (total_ != never && total_ > 0)
        text.printf(" (%d%%)", static_cast<int>(std::min(100.0, 100.0 * static_cast<double>(done) /
                                                                    static_cast<double>(total_))));
    text.printf(", %.1f s", Seconds(now - run_start_).count());
    const double step_seconds = Seconds(now - step_start_).count();
    if (with_rate && step_seconds >= 0.05) {
        text.add(", ");
        amount(static_cast<std::size_t>(static_cast<double>(done) / step_seconds));
        text.printf(" %s/s", unit);
    }
    return text.length();
}

void Progress::clear() {
    if (!on_screen_) return;
    char line[512];
    line[0] = '\r';
    std::memset(line + 1, ' ', shown_length_);
    line[1 + shown_length_] = '\r';
    screen_->show({line, shown_length_ + 2});
    shown_length_ = 0;
    on_screen_ = false;
}

}  // namespace natjoin
