// What a long run is doing, as one line redrawn in place on a terminal: the step,
// its count so far (and total, where known), its share done and the time it has left
// (where the share is known), the rate and the time since the start. It is the run's
// control: the one reader of the stop for the computation, and the one that tells the
// memory left. Allocates nothing, so it keeps working when memory runs out. Tested in
// tests/output/progress_test.cpp (with an injected clock) and tests/natjoin/progress_pty.py.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/block_echo.hpp"
#include "core/line_sink.hpp"
#include "core/run_control.hpp"
#include "system/memory.hpp"
#include "system/terminal.hpp"

namespace natjoin {

class Progress final : public RunControl {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();
    using Memory = std::uint64_t (*)();
    enum class Step { reading, echoing, joining, writing_result };

    static constexpr std::size_t items_per_clock_read = 4096;
    static constexpr std::chrono::milliseconds quiet_start{1000}, redraw_interval{100};

    // Shows nothing, and never reads the clock, when `screen` is null. `memory` tells
    // the bytes that the process may still take (by default, as the system says).
    explicit Progress(ProgressScreen* screen, Clock clock = std::chrono::steady_clock::now,
                      Memory memory = available_memory_now);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // Whether a line may be drawn at all (a screen was given); nothing is drawn in
    // the first second of a run.
    bool wants_total() const override { return screen_ != nullptr; }

    // Starts a step; for joining and writing_result, `k` of `n` says which join.
    // Reading counts bytes, echoing counts lines, the joins count rows.
    void start(Step step, std::size_t k = 0, std::size_t n = 0);
    // A step as save() leaves it, to be taken up again by resume().
    struct Saved {
        Step step;
        std::size_t k, n, done, total, share_part, share_whole;
        std::chrono::steady_clock::time_point count_start, at;
    };
    // The current step, kept while another is shown in the middle of it.
    Saved save() const;
    // Takes up the step that `saved` kept where it was, as if its clock had stood
    // still meanwhile: its rate and time left leave out the step shown in between.
    void resume(const Saved& saved);
    // The current step ends after `total` items, counted from now; its share done is
    // the items done of `total`, and its rate and time left are measured from now.
    void expect(std::size_t total) override;
    // The current step's share done is `part` of `whole`, measured otherwise than its
    // count: the echo counts lines, but knows how many bytes of the input it has passed.
    void share_by(std::size_t part, std::size_t whole);
    // `n` more items done. At tick(0), and once `items_per_clock_read` have gathered,
    // the run looks for a stop signal (throwing RunStopped) and, with a screen, reads
    // the clock.
    void tick(std::size_t n = 0) override {
        count_ += n;
        if (n == 0 || count_ >= next_check_) check();
    }
    // The run waits, with nothing to count: the line is redrawn as the clock says,
    // under the same rules as after `tick`. Called on the run's thread only.
    void waiting() override;
    std::uint64_t memory_available() override { return memory_(); }
    // Removes the line, if it is shown; a later draw may show it again.
    void clear();

private:
    void check();
    void draw(std::chrono::steady_clock::time_point now);
    double share_done() const;  // -1 when unknown
    void estimate_left(std::chrono::steady_clock::time_point now);
    // The line's text for a screen of `room` columns, at most `max_line`: the step and
    // the whole fields that fit, taken by their rank; empty when the step does not fit.
    static constexpr std::size_t max_line = 400;
    std::size_t format(char* out, std::size_t room,
                       std::chrono::steady_clock::time_point now) const;

    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    ProgressScreen* screen_;
    Clock clock_;
    Memory memory_;
    std::chrono::steady_clock::time_point run_start_{}, last_draw_{};
    // When the current count began, at the step's start or its last expect: its rate
    // and time left are measured from here.
    std::chrono::steady_clock::time_point count_start_{};
    bool drawn_once_ = false, on_screen_ = false;
    Step step_ = Step::reading;
    std::size_t k_ = 0, n_ = 0;
    std::size_t count_ = 0, step_base_ = 0, total_ = never;
    std::size_t share_part_ = 0, share_whole_ = 0;  // share_by's; a whole of 0 when not told
    std::size_t next_check_ = never;
    static constexpr double no_estimate = -2;                         // no share is ever this
    double share_at_estimate_ = no_estimate, left_at_estimate_ = -1;  // -1: none shown
    std::chrono::steady_clock::time_point estimated_at_{};
};

// Counts the lines handed to `sink` as items of the current step, as they are
// handed over, and ticks for every RunControl::tick_bytes of them. An echo that
// `sink` would form on the caller's thread is formed here, line by line, so that a
// stop is seen in the middle of it.
class CountingSink final : public LineSink {
public:
    CountingSink(LineSink& sink, Progress& progress) : sink_(sink), progress_(progress) {}
    void put_line(std::string_view line) override {
        sink_.put_line(line);
        counted(line);
    }
    void put_echo(BlockEcho&& echo) override {
        if (!sink_.forms_beside(echo)) return echo.write(*this);
        const std::size_t lines = echo.line_count();
        sink_.put_echo(std::move(echo));
        progress_.tick(lines);
    }
    bool offer_line(std::string_view line) override {
        if (!sink_.offer_line(line)) return false;
        counted(line);
        return true;
    }
    bool hold_back() override { return sink_.hold_back(); }
    void keep() override { sink_.keep(); }

private:
    void counted(std::string_view line) {
        progress_.tick(1);
        if ((bytes_ += line.size()) >= RunControl::tick_bytes) {
            bytes_ = 0;
            progress_.tick();
        }
    }

    LineSink& sink_;
    Progress& progress_;
    std::size_t bytes_ = 0;  // handed over since the last tick for bytes
};

}  // namespace natjoin
