// The progress line with an injected clock and a screen that keeps what is drawn:
// when it appears, how often it is redrawn and the clock read, its fields at each
// width, that it is cleared, that it is redrawn while the run waits (on the run's
// thread only), and the steps that a whole run reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/block_echo.hpp"
#include "core/table.hpp"
#include "evaluate_runs.hpp"
#include "natjoin/evaluate.hpp"
#include "output/echo_threads.hpp"
#include "output/progress.hpp"
#include "output/writer_thread.hpp"
#include "stream_sink.hpp"

namespace natjoin {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// The fake clock: `step` is added on every read, which `reads` counts.
Time fake_now;
std::chrono::milliseconds fake_step{0};
int reads = 0;
Time fake_clock() {
    ++reads;
    fake_now += fake_step;
    return fake_now;
}

// A one-line terminal: '\r' moves to column 0, ESC [ K erases from the cursor to the
// end of the row, other bytes overwrite and advance; a byte past the last column
// counts as a wrap onto a second row.
class FakeScreen final : public ProgressScreen {
public:
    explicit FakeScreen(std::size_t width) : columns(width) {}
    std::size_t width() override { return columns; }
    void show(std::string_view bytes) override {
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (bytes[k] == '\r') {
                cursor_ = 0;
            } else if (bytes.substr(k, 3) == "\x1b[K") {
                screen_.resize(cursor_);
                k += 2;
            } else {
                if (cursor_ == screen_.size()) screen_ += ' ';
                screen_[cursor_++] = bytes[k];
                if (cursor_ > columns) wrapped = true;
            }
        }
        ++shows;
        draw_times.push_back(fake_now);
        history.push_back(visible());
        widest = std::max(widest, screen_.size());
    }
    // What the line shows, without trailing blanks.
    std::string visible() const { return screen_.substr(0, screen_.find_last_not_of(' ') + 1); }

    int shows = 0;
    std::vector<Time> draw_times;
    std::vector<std::string> history;  // what the line showed after each write
    std::size_t widest = 0;
    bool wrapped = false;
    std::size_t columns;

private:
    std::string screen_;
    std::size_t cursor_ = 0;
};

class ProgressTest : public testing::Test {
protected:
    void SetUp() override {
        fake_now = Time{};
        fake_step = 0ms;
        reads = 0;
    }
};

TEST_F(ProgressTest, WithoutAScreenNothingIsDrawnAndTheClockIsNeverRead) {
    Progress progress(nullptr, fake_clock);
    progress.start(Progress::Step::echoing);
    progress.tick(std::numeric_limits<std::size_t>::max() / 2);
    progress.tick(1);
    progress.clear();
    EXPECT_FALSE(progress.wants_total());
    EXPECT_EQ(reads, 0);
}

TEST_F(ProgressTest, TheClockIsReadOncePer4096Items) {
    FakeScreen screen(80);
    Progress progress(&screen, fake_clock);
    progress.start(Progress::Step::echoing);
    const int before = reads;
    for (int i = 0; i < 10 * 4096 - 1; ++i) progress.tick(1);
    EXPECT_EQ(reads - before, 9);
    progress.tick(1);
    EXPECT_EQ(reads - before, 10);
    progress.tick(3 * 4096);  // one large step reads it once
    EXPECT_EQ(reads - before, 11);
}

TEST_F(ProgressTest, NothingIsShownInTheFirstSecond) {
    FakeScreen screen(80);
    fake_step = 1ms;
    {
        Progress progress(&screen, fake_clock);
        progress.start(Progress::Step::reading);
        while (fake_now < Time{} + 1001ms) progress.tick(4096);  // the run has lasted 1.000 s
        EXPECT_EQ(screen.shows, 0);
        progress.tick(4096);  // 1.001 s
        EXPECT_EQ(screen.shows, 1);
    }
    EXPECT_EQ(screen.visible(), "") << "not cleared at the end";
}

TEST_F(ProgressTest, RedrawnAtMostTenTimesASecond) {
    FakeScreen screen(80);
    fake_step = 7ms;  // the clock is read far more often than the line may be drawn
    Progress progress(&screen, fake_clock);
    progress.start(Progress::Step::echoing);
    while (fake_now < Time{} + 11s) progress.tick(4096);
    // From 1 s to 11 s: one draw per 100 ms window, never two in one.
    EXPECT_GE(screen.shows, 90);
    EXPECT_LE(screen.shows, 101);
    for (std::size_t i = 1; i < screen.draw_times.size(); ++i)
        EXPECT_GE(screen.draw_times[i] - screen.draw_times[i - 1], 100ms) << "draw " << i;
}

// One moment of each step, as the table of widths below draws it: the run began at
// 0 s and the step at 0.6 s, and the line is drawn at 3.1 s.
enum class Moment { reading_pipe, reading_file, echoing, joining, writing_result };

void reach(Progress& progress, Moment moment) {
    fake_now = Time{} + 600ms;
    switch (moment) {
        case Moment::reading_pipe: progress.start(Progress::Step::reading); break;
        case Moment::reading_file:
            progress.start(Progress::Step::reading);
            progress.expect(50'000'000);
            break;
        case Moment::echoing:
            progress.start(Progress::Step::echoing);
            progress.share_by(15'000'000, 40'000'000);  // bytes of the input passed
            break;
        case Moment::joining:
            progress.start(Progress::Step::joining, 2, 3);
            progress.expect(10'000'000);
            break;
        case Moment::writing_result:
            progress.start(Progress::Step::writing_result, 3, 3);
            progress.expect(10'000'000);
            break;
    }
    fake_now = Time{} + 3100ms;
    const bool bytes = moment == Moment::reading_pipe || moment == Moment::reading_file;
    progress.tick(bytes ? 12'345'678 : moment == Moment::echoing ? 1'228'800 : 2'936'832);
}

// A narrow screen keeps the fields by their rank (share, the name, the time left, the
// count, the rate, the time since the start) as long as they fit, and never cuts one.
TEST_F(ProgressTest, FieldsThatDoNotFitAreLeftOutWhole) {
    struct Case {
        Moment moment;
        std::size_t columns;
        std::string shown;
    };
    const Case cases[] = {
        {Moment::reading_pipe, 200, "natjoin: reading: 12.3 MB, 4.9 MB/s, 3.1 s"},
        {Moment::reading_pipe, 50, "natjoin: reading: 12.3 MB, 4.9 MB/s, 3.1 s"},
        {Moment::reading_pipe, 20, "natjoin: reading"},
        {Moment::reading_file, 200,
         "natjoin: reading: 12.3/50.0 MB 24%, 4.9 MB/s, 3.1 s, 8 s left"},
        {Moment::reading_file, 80, "natjoin: reading: 12.3/50.0 MB 24%, 4.9 MB/s, 3.1 s, 8 s left"},
        {Moment::reading_file, 50, "natjoin: reading: 12.3/50.0 MB 24%, 8 s left"},
        {Moment::reading_file, 20, "reading: 24%, 3.1 s"},
        {Moment::echoing, 200, "natjoin: echoing: 1,228,800 lines 37%, 492k/s, 3.1 s, 5 s left"},
        {Moment::echoing, 80, "natjoin: echoing: 1,228,800 lines 37%, 492k/s, 3.1 s, 5 s left"},
        {Moment::echoing, 50, "natjoin: echoing: 1,228,800 lines 37%, 5 s left"},
        {Moment::echoing, 20, "echoing: 37%, 3.1 s"},
        {Moment::joining, 200,
         "natjoin: join 2/3: 2,936,832/10,000,000 rows 29%, 1.2M/s, 3.1 s, 7 s left"},
        {Moment::joining, 80,
         "natjoin: join 2/3: 2,936,832/10,000,000 rows 29%, 1.2M/s, 3.1 s, 7 s left"},
        {Moment::joining, 50, "natjoin: join 2/3: 29%, 1.2M/s, 3.1 s, 7 s left"},
        {Moment::joining, 20, "join 2/3: 29%"},
        {Moment::writing_result, 200,
         "natjoin: join 3/3, result: 2,936,832/10,000,000 rows 29%, 1.2M/s, 3.1 s, 7 s left"},
        {Moment::writing_result, 80,
         "natjoin: join 3/3, result: 2,936,832/10,000,000 rows 29%, 1.2M/s, 7 s left"},
        {Moment::writing_result, 0,  // width unknown: taken as 80
         "natjoin: join 3/3, result: 2,936,832/10,000,000 rows 29%, 1.2M/s, 7 s left"},
        {Moment::writing_result, 50, "natjoin: join 3/3, result: 29%, 1.2M/s, 7 s left"},
        {Moment::writing_result, 20, "join 3/3, result"},
        {Moment::writing_result, 12, ""},  // not even the step fits: nothing is drawn
    };
    for (const Case& c : cases) {
        SetUp();
        FakeScreen screen(c.columns);
        Progress progress(&screen, fake_clock);
        reach(progress, c.moment);
        EXPECT_EQ(screen.visible(), c.shown) << c.columns << " columns";
        EXPECT_LE(screen.widest, c.columns == 0 ? 79 : c.columns - 1) << c.columns << " columns";
    }
}

// A shorter line leaves nothing of the longer one before it; a screen that narrows
// below the step leaves no line at all.
TEST_F(ProgressTest, ALineIsOverwrittenWhole) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    reach(progress, Moment::writing_result);
    fake_now += 1s;
    progress.start(Progress::Step::echoing);
    EXPECT_EQ(screen.visible(), "natjoin: echoing: 0 lines, 4.1 s");
    screen.columns = 7;  // room for 6
    fake_now += 1s;
    progress.tick(4096);
    EXPECT_EQ(screen.visible(), "");
    const int shows = screen.shows;
    progress.clear();
    EXPECT_EQ(screen.shows, shows) << "cleared twice";
}

// The time left waits until the step has run a second and passed 1% of its total:
// the first pace of a step is far off. STEP'S SECONDS, ROWS DONE OF 10,000, SHOWN.
TEST_F(ProgressTest, TimeLeftOnlyAfterASecondAndOnePercentOfTheStep) {
    struct Case {
        std::chrono::milliseconds step_time;
        std::size_t done;
        std::string shown;
    };
    const Case cases[] = {
        {900ms, 5'000, "natjoin: join 1/2: 5,000/10,000 rows 50%, 5.6k/s, 3.9 s"},
        {1000ms, 99, "natjoin: join 1/2: 99/10,000 rows 0%, 99/s, 4.0 s"},
        {1000ms, 100, "natjoin: join 1/2: 100/10,000 rows 1%, 100/s, 4.0 s, 99 s left"},
        {2000ms, 5'000, "natjoin: join 1/2: 5,000/10,000 rows 50%, 2.5k/s, 5.0 s, 2 s left"},
    };
    for (const Case& c : cases) {
        SetUp();
        FakeScreen screen(200);
        Progress progress(&screen, fake_clock);
        fake_now = Time{} + 3s;
        progress.start(Progress::Step::joining, 1, 2);
        progress.expect(10'000);
        fake_now += c.step_time;
        progress.tick(c.done);
        progress.waiting();
        EXPECT_EQ(screen.visible(), c.shown) << c.step_time.count() << " ms, " << c.done;
    }
}

// While the count stands still (the run waits), the time left counts down with the
// clock, where an estimate from the same count would grow with the step's time; it is
// estimated again once the count moves.
TEST_F(ProgressTest, TimeLeftCountsDownWhileTheCountStandsStill) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    fake_now = Time{} + 3s;
    progress.start(Progress::Step::joining, 1, 2);
    progress.expect(10'000);
    fake_now += 2s;
    progress.tick(5'000);
    progress.waiting();
    std::vector<std::string> lefts;
    const auto left_shown = [&] {
        const std::string line = screen.visible();
        lefts.push_back(line.substr(line.rfind(", ") + 2));
    };
    left_shown();
    for (int k = 0; k < 3; ++k) {
        fake_now += 800ms;
        progress.waiting();
        left_shown();
    }
    fake_now += 600ms;  // 3 s after the estimate: 2 s, 40% more of the step, in 3 s
    progress.tick(2'000);
    progress.waiting();
    left_shown();
    const std::vector<std::string> expected = {"2 s left", "2 s left", "1 s left", "0 s left",
                                               "3 s left"};
    EXPECT_EQ(lefts, expected);
}

// While a time left shows, every read of the clock a second after the last draw
// redraws the line, whichever call read it: a tick that counts nothing, a wait, or a
// tick whose count moves, which estimates the time left again; between estimates it
// counts down. Of 100,000 rows: CALL AT EACH SECOND, ROWS IT COUNTS, TIME LEFT SHOWN.
TEST_F(ProgressTest, WhileATimeLeftShowsEachReadASecondOnRedraws) {
    enum class Call { tick_nothing, wait, tick_rows };
    struct Case {
        Call call;
        std::size_t rows;
        std::string left;
    };
    const Case cases[] = {
        {Call::tick_rows, 10'000, "9 s left"},  // 10% in 1 s
        {Call::tick_nothing, 0, "8 s left"},
        {Call::wait, 0, "7 s left"},
        {Call::tick_nothing, 0, "6 s left"},
        {Call::tick_rows, 10'000, "20 s left"},  // 20% in 5 s
        {Call::wait, 0, "19 s left"},
        {Call::tick_rows, 60'000, "2 s left"},  // 80% in 7 s
    };
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    fake_now = Time{} + 3s;
    progress.start(Progress::Step::joining, 2, 3);
    progress.expect(100'000);
    for (const Case& c : cases) {
        fake_now += 1s;
        const int shows = screen.shows;
        switch (c.call) {
            case Call::tick_nothing: progress.tick(); break;
            case Call::wait: progress.waiting(); break;
            case Call::tick_rows: progress.tick(c.rows); break;
        }
        const std::string line = screen.visible();
        EXPECT_EQ(screen.shows, shows + 1) << line;
        EXPECT_EQ(line.substr(line.rfind(", ") + 2), c.left) << line;
    }
}

// A count that begins after work it does not count (a join's index, say) has its rate
// and time left from its own pace: 5,000 rows of 10,000 in the 2 s since it began,
// after 10 s of the step that counted nothing.
TEST_F(ProgressTest, TheTimeLeftIsOfTheCountNotOfTheWorkBeforeIt) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    fake_now = Time{} + 3s;
    progress.start(Progress::Step::joining, 2, 3);
    for (int k = 0; k < 10; ++k) {
        fake_now += 1s;
        progress.tick();
    }
    progress.expect(10'000);
    fake_now += 2s;
    progress.tick(5'000);
    progress.waiting();
    EXPECT_EQ(screen.visible(),
              "natjoin: join 2/3: 5,000/10,000 rows 50%, 2.5k/s, 15.0 s, 2 s left");
}

// A step shown in the middle of another (the check of the first table's rows, in the
// middle of the echo) leaves the other's count, share and pace as they were: its
// clock stands still meanwhile.
TEST_F(ProgressTest, AStepShownInTheMiddleOfAnotherLeavesItAsItWas) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    fake_now = Time{} + 2s;
    progress.start(Progress::Step::echoing);
    progress.share_by(100, 1000);
    fake_now += 2s;
    progress.tick(20'000);
    EXPECT_EQ(screen.visible(), "natjoin: echoing: 20,000 lines 10%, 10k/s, 4.0 s, 18 s left");
    const Progress::Saved echo = progress.save();
    fake_now += 1s;
    progress.start(Progress::Step::joining, 1, 2);
    progress.expect(8'000);
    fake_now += 4s;
    progress.tick(8'000);
    EXPECT_EQ(screen.visible(),
              "natjoin: join 1/2: 8,000/8,000 rows 100%, 2.0k/s, 9.0 s, 0 s left");
    progress.resume(echo);
    progress.share_by(200, 1000);
    fake_now += 2s;
    progress.tick(20'000);
    EXPECT_EQ(screen.visible(), "natjoin: echoing: 40,000 lines 20%, 10k/s, 11.0 s, 16 s left");
}

// The line is cleared, and a shorter one drawn, by erasing to the end of the row: what
// the terminal echoed after it ("^C") goes too, and a terminal made narrower gets no
// blanks that would wrap onto a second row.
TEST_F(ProgressTest, ErasedToTheEndOfTheRow) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    reach(progress, Moment::writing_result);
    screen.show("^C");
    progress.clear();
    EXPECT_EQ(screen.visible(), "");
    reach(progress, Moment::writing_result);
    screen.columns = 30;
    fake_now += 1s;
    progress.waiting();
    EXPECT_EQ(screen.visible(), "join 3/3, result: 29%, 839k/s");
    EXPECT_FALSE(screen.wrapped);
}

// With nothing to count, the line still shows the time going by, under the same
// rules: not in the first second, and at most ten times a second.
TEST_F(ProgressTest, WhileTheRunWaitsTheLineShowsTheTimeGoingBy) {
    FakeScreen screen(200);
    Progress progress(&screen, fake_clock);
    fake_now = Time{} + 600ms;
    progress.start(Progress::Step::reading);
    progress.tick(4'500'000);
    fake_now = Time{} + 900ms;
    progress.waiting();
    EXPECT_EQ(screen.shows, 0);
    for (auto at : {1900ms, 1950ms, 2900ms}) {
        fake_now = Time{} + at;
        progress.waiting();
    }
    const std::vector<std::string> expected = {
        "natjoin: reading: 4.5 MB, 3.5 MB/s, 1.9 s",
        "natjoin: reading: 4.5 MB, 2.0 MB/s, 2.9 s",
    };
    EXPECT_EQ(screen.history, expected);
}

// Lets no line through until opened.
class GateTarget final : public LineTarget {
public:
    bool write_line(std::string_view) noexcept override {
        while (!open.load()) std::this_thread::sleep_for(1ms);
        return true;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }
    std::atomic<bool> open{false};
};

// An output that takes no lines: the run's thread naps on the full queue and the line
// is redrawn meanwhile, with no item counted. The nap of an echo's thread draws nothing.
TEST_F(ProgressTest, TheWritersNapOnTheRunsThreadRedrawsTheLine) {
    FakeScreen screen(200);
    fake_step = 200ms;  // each nap moves the clock on
    Progress progress(&screen, fake_clock);
    GateTarget target;
    WriterThread writer(target, &progress);
    EchoThreads sink(writer);
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: the lines are written on this thread";
    progress.start(Progress::Step::writing_result, 1, 1);
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        target.open.store(true);
    });
    for (std::size_t i = 0; i < WriterThread::max_lines + 2; ++i) writer.put_line("x\n");
    opener.join();
    EXPECT_GE(screen.shows, 2);

    // The echo's thread naps on the full queue while this one waits for it to end.
    const int shows = screen.shows;
    target.open.store(false);
    const auto table = std::make_shared<Table>();
    table->set_key("t(a, b)");
    for (std::size_t r = 0; r < 2 * WriterThread::max_lines; ++r) table->set_value("1,2");
    sink.put_echo(BlockEcho(table, 3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(screen.shows, shows) << "drawn by the echo's thread";
    target.open.store(true);
    sink.finish();
}

TEST_F(ProgressTest, ClearWritesNothingWhenNothingWasShown) {
    FakeScreen screen(80);
    fake_step = 1ms;
    {
        Progress progress(&screen, fake_clock);
        progress.start(Progress::Step::echoing);
        progress.tick(4096);
        progress.clear();
    }
    EXPECT_EQ(screen.shows, 0);
}

// A whole run over a small input, with a clock that moves a second at each read:
// every step of the run is shown, and the result's total is known while it is written.
TEST_F(ProgressTest, ARunReportsEachStep) {
    std::string input = "join(t,u)\n\nt(k, v)\n";
    for (int i = 0; i < 5000; ++i) input += std::to_string(i) + ",x\n";
    input += "\nu(v, w)\nx,y\n";
    FakeScreen screen(200);
    fake_step = 1000ms;
    std::ostringstream out;
    StreamSink sink(out);
    {
        Progress progress(&screen, fake_clock);
        evaluate(std::make_shared<const std::string>(input), "in.txt", sink, progress);
    }
    // t's rows are distinct, so join 1 (t with itself) is t again: it is checked,
    // not built, and the check is shown as join 1, with t's rows as its total.
    const std::vector<std::string> expected = {
        // t's 5,000 row lines are counted, then t is built from them, before its echo:
        // each ticks without counting at the 4,096th line, when the query line and the
        // empty line after it have been counted (no time left before a second and 1%
        // of the step).
        "natjoin: echoing: 2 lines 0%, 2/s, 2.0 s", "natjoin: echoing: 2 lines 0%, 1/s, 3.0 s",
        // The echo of a block is counted line by line as it is handed over: the query
        // line, the empty line after it and the 5,002 lines of t's echo. Its share is
        // the bytes of the input up to the block of u.
        "natjoin: echoing: 4,098 lines 99%, 1.4k/s, 4.0 s, 1 s left",
        // The check (the clock read as the echo is put aside at 5 s, as the check
        // starts at 6 s and as its count begins at 7 s): t's two columns hashed
        // (10,000 texts, two ticks), which count the first half of its rows; then its
        // hashes counted and placed in buckets (two passes of two runs), the second
        // half counted as the buckets are sorted, with no clock read to show it.
        "natjoin: join 1/2: 0 rows, 6.0 s", "natjoin: join 1/2: 0/5,000 rows 0%, 8.0 s",
        "natjoin: join 1/2: 0/5,000 rows 0%, 9.0 s",
        "natjoin: join 1/2: 2,500/5,000 rows 50%, 833/s, 10.0 s, 3 s left",
        "natjoin: join 1/2: 2,500/5,000 rows 50%, 625/s, 11.0 s, 2 s left",
        "natjoin: join 1/2: 2,500/5,000 rows 50%, 500/s, 12.0 s, 1 s left",
        "natjoin: join 1/2: 2,500/5,000 rows 50%, 417/s, 13.0 s, 0 s left",
        // The echo is taken up again at 14 s, and ends with u's block; join 1 is
        // skipped. The step starts; t's keys are hashed, then its rows matched.
        "natjoin: join 2/2, result: 0 rows, 15.0 s", "natjoin: join 2/2, result: 0 rows, 16.0 s",
        "natjoin: join 2/2, result: 0 rows, 17.0 s",
        // The tick for the 4,096th row of t comes before its pair: 127 batches of 32
        // pairs have been written. The rate and the time left are of the count, which
        // began when the rows had been counted, at 18 s.
        "natjoin: join 2/2, result: 4,064/5,000 rows 81%, 4.1k/s, 19.0 s, 1 s left",
        "",  // cleared at the end
    };
    EXPECT_EQ(screen.history, expected);
    std::ostringstream plain;
    evaluate_into(std::make_shared<const std::string>(input), "in.txt", plain);
    EXPECT_EQ(out.str(), plain.str()) << "the progress line changed the output";
}

}  // namespace
}  // namespace natjoin
