// The progress line is plain ASCII made of fixed words and numbers, never text
// from the input, so cutting it to the screen's width is cutting bytes.
#include "output/progress.hpp"

#include "core/grouped.hpp"
#include "system/signals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace natjoin {
namespace {

using Seconds = std::chrono::duration<double>;

// ECMA-48 "erase in line" from the cursor to the end of the row.
constexpr std::string_view erase_to_end = "\x1b[K";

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

// The line's pieces: the program's name, then the step, then the fields in the order
// shown. A field that does not fit is left out whole, never cut.
enum Field : unsigned { name, count, share, rate, elapsed, left, field_count };

// Which fields a narrow screen keeps first: the share and the time left say the most
// in the least room; the time since the start is on the user's own clock.
constexpr Field by_rank[] = {share, name, left, count, rate, elapsed};

struct Piece {
    char text[96];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

// What a step's fields hold, joined up for the fields in `shown` (a bit per Field).
class Pieces {
public:
    Piece step, field[field_count];

    std::size_t join(unsigned shown, char* out) const {
        std::size_t length = 0;
        const auto put = [&](std::string_view s) {
            if (out) std::memcpy(out + length, s.data(), s.size());
            length += s.size();
        };
        if (has(shown, name)) put(field[name].view());
        put(step.view());
        bool first = true;
        for (Field f : {count, share, rate, elapsed, left}) {
            if (!has(shown, f) || field[f].size == 0) continue;
            // "12/40 rows 30%", or ": 30%" alone when the count is left out.
            put(first ? ": " : f == share && has(shown, count) ? " " : ", ");
            put(field[f].view());
            first = false;
        }
        return length;
    }
    static bool has(unsigned shown, Field f) { return (shown >> f & 1) != 0; }
};

// A rate with an SI prefix and two or three digits: "950", "1.2k", "38k", "4.6M".
void print_rate(Text& text, double per_second) {
    static constexpr char prefixes[] = "kMGTPE";
    int prefix = -1;
    while (per_second >= 999.5 && prefix < 5) {
        per_second /= 1000;
        ++prefix;
    }
    if (prefix < 0)
        text.printf("%.0f/s", per_second);
    else
        text.printf(per_second < 9.95 ? "%.1f%c/s" : "%.0f%c/s", per_second, prefixes[prefix]);
}

}  // namespace

Progress::Progress(ProgressScreen* screen, Clock clock, Memory memory)
    : screen_(screen), clock_(clock), memory_(memory) {
    next_check_ = items_per_clock_read;
    if (screen_) run_start_ = count_start_ = clock_();
}

Progress::~Progress() { clear(); }

void Progress::start(Step step, std::size_t k, std::size_t n) {
    if (!screen_) return;
    step_ = step;
    k_ = k;
    n_ = n;
    step_base_ = count_;
    total_ = never;
    share_whole_ = 0;
    share_at_estimate_ = no_estimate;
    left_at_estimate_ = -1;
    count_start_ = clock_();
    next_check_ = count_ + items_per_clock_read;
    draw(count_start_);
}

Progress::Saved Progress::save() const {
    return {step_,
            k_,
            n_,
            count_ - step_base_,
            total_,
            share_part_,
            share_whole_,
            count_start_,
            screen_ ? clock_() : count_start_};
}

void Progress::resume(const Saved& saved) {
    if (!screen_) return;
    step_ = saved.step;
    k_ = saved.k;
    n_ = saved.n;
    step_base_ = count_ - saved.done;
    total_ = saved.total;
    share_part_ = saved.share_part;
    share_whole_ = saved.share_whole;
    count_start_ = saved.count_start + (clock_() - saved.at);
    share_at_estimate_ = no_estimate;
    left_at_estimate_ = -1;
}

// A count that begins after work it does not count (a join's index, the check before
// a join) gets a pace of its own: that work would make its time left too long.
void Progress::expect(std::size_t total) {
    step_base_ = count_;
    total_ = total;
    share_at_estimate_ = no_estimate;
    left_at_estimate_ = -1;
    if (screen_) count_start_ = clock_();
}

void Progress::share_by(std::size_t part, std::size_t whole) {
    share_part_ = part;
    share_whole_ = whole;
}

// A long step counts its items here, so this is where it notices a stop signal.
void Progress::check() {
    next_check_ = count_ + items_per_clock_read;
    throw_if_stopped();
    if (screen_) draw(clock_());
}

// The waits notice a stop signal themselves, each in its own way.
void Progress::waiting() {
    if (screen_) draw(clock_());
}

// Draws only once the run has lasted `quiet_start`, and at most once per `redraw_interval`.
void Progress::draw(std::chrono::steady_clock::time_point now) {
    if (now - run_start_ <= quiet_start) return;
    if (drawn_once_ && now - last_draw_ < redraw_interval) return;
    drawn_once_ = true;
    last_draw_ = now;

    char line[1 + max_line + erase_to_end.size()];
    line[0] = '\r';
    // Read at every draw, so that a resized terminal gets a line that fits.
    const std::size_t width = screen_->width() == 0 ? 80 : screen_->width();
    // The last column would wrap on some terminals.
    const std::size_t room = std::min(width - 1, max_line);
    estimate_left(now);
    const std::size_t length = format(line + 1, room, now);
    if (length == 0) {
        clear();
        return;
    }
    // The terminal erases what is left of a longer earlier line: blanks over it would
    // wrap onto a second row on a terminal made narrower since.
    std::memcpy(line + 1 + length, erase_to_end.data(), erase_to_end.size());
    screen_->show({line, 1 + length + erase_to_end.size()});
    on_screen_ = true;
}

// The share is known where the step's total is, or where it is measured otherwise.
double Progress::share_done() const {
    double fraction = -1;
    if (share_whole_ > 0)
        fraction = static_cast<double>(share_part_) / static_cast<double>(share_whole_);
    else if (total_ != never && total_ > 0)
        fraction = static_cast<double>(count_ - step_base_) / static_cast<double>(total_);
    return std::min(fraction, 1.0);
}

// What is left of the step at the pace of its count so far, estimated when the share
// done moves, only once the count has run a second and passed 1% (the first pace of a
// step misleads). While the share stands still, as in a wait, a time left once shown
// counts down with the clock instead of growing with the step's time.
void Progress::estimate_left(std::chrono::steady_clock::time_point now) {
    const double fraction = share_done();
    if (fraction == share_at_estimate_ && left_at_estimate_ >= 0) return;
    share_at_estimate_ = fraction;
    estimated_at_ = now;
    const double count_seconds = Seconds(now - count_start_).count();
    left_at_estimate_ =
        count_seconds >= 1 && fraction >= 0.01 ? count_seconds * (1 - fraction) / fraction : -1;
}

std::size_t Progress::format(char* out, std::size_t room,
                             std::chrono::steady_clock::time_point now) const {
    Pieces pieces;
    Text step(pieces.step.text, sizeof pieces.step.text);
    switch (step_) {
        case Step::reading: step.add("reading"); break;
        case Step::echoing: step.add("echoing"); break;
        case Step::joining: step.printf("join %zu/%zu", k_, n_); break;
        case Step::writing_result: step.printf("join %zu/%zu, result", k_, n_); break;
    }
    pieces.step.size = step.length();
    const auto field = [&](Field f, auto write) {
        Text text(pieces.field[f].text, sizeof pieces.field[f].text);
        write(text);
        pieces.field[f].size = text.length();
    };

    const bool bytes = step_ == Step::reading;
    const std::size_t done = count_ - step_base_;
    const double count_seconds = Seconds(now - count_start_).count();
    const double fraction = share_done();
    const bool timed = count_seconds >= 0.05;  // long enough for a rate

    field(name, [](Text& t) { t.add("natjoin: "); });
    field(count, [&](Text& t) {
        const auto amount = [&](std::size_t n) {
            if (bytes)
                t.printf("%.1f", static_cast<double>(n) / 1e6);
            else
                t.grouped(n);
        };
        amount(done);
        if (total_ != never) {
            t.add("/");
            amount(total_);
        }
        t.add(bytes ? " MB" : step_ == Step::echoing ? " lines" : " rows");
    });
    if (fraction >= 0)
        field(share, [&](Text& t) { t.printf("%d%%", static_cast<int>(100 * fraction)); });
    if (timed && done > 0)
        field(rate, [&](Text& t) {
            const double per_second = static_cast<double>(done) / count_seconds;
            if (bytes)
                t.printf("%.1f MB/s", per_second / 1e6);
            else
                print_rate(t, per_second);
        });
    field(elapsed, [&](Text& t) { t.printf("%.1f s", Seconds(now - run_start_).count()); });
    const double seconds_left =
        left_at_estimate_ < 0
            ? -1
            : std::ceil(std::max(0.0, left_at_estimate_ - Seconds(now - estimated_at_).count()));
    if (seconds_left >= 0 && seconds_left < 1e8)
        field(left, [&](Text& t) {
            if (seconds_left < 100)
                t.printf("%.0f s left", seconds_left);
            else
                t.printf("%.0f min left", std::ceil(seconds_left / 60));
        });

    if (pieces.join(0, nullptr) > room) return 0;
    unsigned shown = 0;
    for (Field f : by_rank)
        if (pieces.join(shown | 1u << f, nullptr) <= room) shown |= 1u << f;
    return pieces.join(shown, out);
}

// Erased to the end of the row, so that what the terminal echoed after the line,
// such as "^C", goes with it.
void Progress::clear() {
    if (!on_screen_) return;
    char line[1 + erase_to_end.size()];
    line[0] = '\r';
    std::memcpy(line + 1, erase_to_end.data(), erase_to_end.size());
    screen_->show({line, sizeof line});
    on_screen_ = false;
}

}  // namespace natjoin
