// What a long run is doing, as one line redrawn in place on a terminal: the step,
// its count so far (and total, where known), the rate and the time since the start.
// Allocates nothing, so it keeps working when memory runs out. Tested in
// tests/progress_test.cpp (with an injected clock) and tests/progress_pty.py.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string_view>

#include "core/block_echo.hpp"
#include "core/line_sink.hpp"
#include "core/step_tally.hpp"
#include "system/terminal.hpp"

namespace natjoin {

class Progress final : public StepTally {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();
    enum class Step { reading, echoing, joining, writing_result };

    static constexpr std::size_t items_per_clock_read = 4096;
    static constexpr std::chrono::milliseconds quiet_start{1000}, redraw_interval{100};

    // Shows nothing, and never reads the clock, when `screen` is null.
    explicit Progress(ProgressScreen* screen, Clock clock = std::chrono::steady_clock::now);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    // Whether a line may be drawn at all (a screen was given); nothing is drawn in
    // the first second of a run.
    bool wants_total() const override { return screen_ != nullptr; }

    // Starts a step; for joining and writing_result, `k` of `n` says which join.
    // Reading counts bytes, echoing counts lines, the joins count rows.
    void start(Step step, std::size_t k = 0, std::size_t n = 0);
    // The current step ends after `total` items, counted from now.
    void expect(std::size_t total) override;
    // `n` more items done. Once `items_per_clock_read` have gathered, the run looks
    // for a stop signal (throwing RunStopped) and, with a screen, reads the clock.
    void add(std::size_t n) override {
        count_ += n;
        if (count_ >= next_check_) check();
    }
    // Removes the line, if it is shown; a later draw may show it again.
    void clear();

private:
    void check();
    void draw(std::chrono::steady_clock::time_point now);
    // The line's text; the rate is the part left out first when the screen is narrow.
    std::size_t format(char* out, std::size_t size, std::chrono::steady_clock::time_point now,
                       bool with_rate) const;

    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    ProgressScreen* screen_;
    Clock clock_;
    std::chrono::steady_clock::time_point run_start_{}, step_start_{}, last_draw_{};
    bool drawn_once_ = false, on_screen_ = false;
    Step step_ = Step::reading;
    std::size_t k_ = 0, n_ = 0;
    std::size_t count_ = 0, step_base_ = 0, total_ = never;
    std::size_t next_check_ = never;
    std::size_t shown_length_ = 0;  // columns of the line on the screen now
};

// Counts the lines handed to `sink` as items of the current step, as they are
// handed over.
class CountingSink final : public LineSink {
public:
    CountingSink(LineSink& sink, Progress& progress) : sink_(sink), progress_(progress) {}
    void put_line(std::string_view line) override {
        sink_.put_line(line);
        progress_.add(1);
    }
    void put_echo(BlockEcho&& echo) override {
        const std::size_t lines = echo.line_count();
        sink_.put_echo(std::move(echo));
        progress_.add(lines);
    }

private:
    LineSink& sink_;
    Progress& progress_;
};

// Writes `n` with a comma between groups of three digits ("10,000,000,000") into
// `out`, which has room for at least 27 characters; returns the end of what it wrote.
char* write_grouped(char* out, std::size_t n);

}  // namespace natjoin
