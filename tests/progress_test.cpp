// The progress line with an injected clock and a screen that keeps what is drawn:
// when it appears, how often it is redrawn and the clock read, its width, its text,
// that it is cleared, and the steps that a whole run reports.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/text_form.hpp"
#include "evaluate_runs.hpp"
#include "natjoin/evaluate.hpp"
#include "output/progress.hpp"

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

// A one-line terminal: '\r' moves to column 0, other bytes overwrite and advance.
class FakeScreen final : public ProgressScreen {
public:
    explicit FakeScreen(std::size_t columns) : columns_(columns) {}
    std::size_t width() override { return columns_; }
    void show(std::string_view bytes) override {
        for (char c : bytes) {
            if (c == '\r') {
                cursor_ = 0;
                continue;
            }
            if (cursor_ == screen_.size()) screen_ += ' ';
            screen_[cursor_++] = c;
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

private:
    std::size_t columns_;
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
    progress.add(std::numeric_limits<std::size_t>::max() / 2);
    progress.add(1);
    progress.clear();
    EXPECT_FALSE(progress.wants_total());
    EXPECT_EQ(reads, 0);
}

TEST_F(ProgressTest, TheClockIsReadOncePer4096Items) {
    FakeScreen screen(80);
    Progress progress(&screen, fake_clock);
    progress.start(Progress::Step::echoing);
    const int before = reads;
    for (int i = 0; i < 10 * 4096 - 1; ++i) progress.add(1);
    EXPECT_EQ(reads - before, 9);
    progress.add(1);
    EXPECT_EQ(reads - before, 10);
    progress.add(3 * 4096);  // one large step reads it once
    EXPECT_EQ(reads - before, 11);
}

TEST_F(ProgressTest, NothingIsShownInTheFirstSecond) {
    FakeScreen screen(80);
    fake_step = 1ms;
    {
        Progress progress(&screen, fake_clock);
        progress.start(Progress::Step::reading);
        while (fake_now < Time{} + 1001ms) progress.add(4096);  // the run has lasted 1.000 s
        EXPECT_EQ(screen.shows, 0);
        progress.add(4096);  // 1.001 s
        EXPECT_EQ(screen.shows, 1);
    }
    EXPECT_EQ(screen.visible(), "") << "not cleared at the end";
}

TEST_F(ProgressTest, RedrawnAtMostTenTimesASecond) {
    FakeScreen screen(80);
    fake_step = 7ms;  // the clock is read far more often than the line may be drawn
    Progress progress(&screen, fake_clock);
    progress.start(Progress::Step::echoing);
    while (fake_now < Time{} + 11s) progress.add(4096);
    // From 1 s to 11 s: one draw per 100 ms window, never two in one.
    EXPECT_GE(screen.shows, 90);
    EXPECT_LE(screen.shows, 101);
    for (std::size_t i = 1; i < screen.draw_times.size(); ++i)
        EXPECT_GE(screen.draw_times[i] - screen.draw_times[i - 1], 100ms) << "draw " << i;
}

TEST_F(ProgressTest, TheLineShowsTheStepCountTotalShareAndTimes) {
    FakeScreen screen(200);
    fake_step = 1000ms;
    Progress progress(&screen, fake_clock);         // the run starts at 1 s
    progress.start(Progress::Step::joining, 1, 3);  // 2 s: not yet
    progress.expect(10000);
    progress.add(4096);  // 3 s
    EXPECT_EQ(screen.visible(),
              "natjoin: join 1 of 3: 4,096/10,000 rows (40%), 2.0 s, 4,096 rows/s");
    progress.start(Progress::Step::reading);  // 4 s
    EXPECT_EQ(screen.visible(), "natjoin: reading: 0.0 MB, 3.0 s");
    progress.expect(50'000'000);
    progress.add(25'000'000);  // 5 s
    EXPECT_EQ(screen.visible(), "natjoin: reading: 25.0/50.0 MB (50%), 4.0 s, 25.0 MB/s");
    progress.start(Progress::Step::echoing);  // 6 s
    EXPECT_EQ(screen.visible(), "natjoin: echoing tables: 0 lines, 5.0 s");
}

TEST_F(ProgressTest, CutToTheWidthAndLongerLinesOverwrittenWhole) {
    struct Case {
        std::size_t columns;
        std::string shown;
    };
    const std::string whole =
        "natjoin: join 12 of 12, writing result: 4,096/1,000,000 rows (0%), 2.0 s";
    const std::string shorter = "natjoin: echoing tables: 0 lines, 3.0 s";
    for (const Case& c :
         {Case{200, whole + ", 4,096 rows/s"}, Case{80, whole},  // the rate goes first
          Case{30, whole.substr(0, 29)}, Case{0, whole}}) {      // 0: width unknown
        SetUp();
        FakeScreen screen(c.columns);
        fake_step = 1000ms;
        Progress progress(&screen, fake_clock);
        progress.start(Progress::Step::writing_result, 12, 12);
        progress.expect(1'000'000);
        progress.add(4096);
        EXPECT_EQ(screen.visible(), c.shown) << c.columns << " columns";
        const std::size_t room = c.columns == 0 ? 79 : c.columns - 1;
        EXPECT_LE(screen.widest, room) << c.columns << " columns";
        progress.start(Progress::Step::echoing);  // a shorter line leaves nothing of the longer one
        EXPECT_EQ(screen.visible(), shorter.substr(0, room)) << c.columns << " columns";
        progress.clear();
        EXPECT_EQ(screen.visible(), "") << c.columns << " columns";
    }
}

TEST_F(ProgressTest, ClearWritesNothingWhenNothingWasShown) {
    FakeScreen screen(80);
    fake_step = 1ms;
    {
        Progress progress(&screen, fake_clock);
        progress.start(Progress::Step::echoing);
        progress.add(4096);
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
    // not built, and counts no rows.
    const std::vector<std::string> expected = {
        // The echo of a block is counted as it is handed over: the query line, the empty
        // line after it and the 5,002 lines of t's echo.
        "natjoin: echoing tables: 5,004 lines, 2.0 s, 5,004 lines/s",
        "natjoin: join 1 of 2: 0 rows, 3.0 s",
        "natjoin: join 2 of 2, writing result: 0 rows, 4.0 s",
        "natjoin: join 2 of 2, writing result: 4,096/5,000 rows (81%), 5.0 s, 4,096 rows/s",
        "",  // cleared at the end
    };
    EXPECT_EQ(screen.history, expected);
    std::ostringstream plain;
    evaluate_into(std::make_shared<const std::string>(input), "in.txt", plain);
    EXPECT_EQ(out.str(), plain.str()) << "the progress line changed the output";
}

TEST(WriteGrouped, PutsACommaBetweenGroupsOfThreeDigits) {
    struct Case {
        std::size_t n;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{123456, "123,456"},
          Case{10'000'000'000, "10,000,000,000"},
          Case{std::numeric_limits<std::size_t>::max(), "18,446,744,073,709,551,615"}}) {
        char out[32];
        EXPECT_EQ(std::string(out, write_grouped(out, c.n)), c.text);
    }
}

}  // namespace
}  // namespace natjoin
