// The writer thread's queue against a target that the test can hold up or make fail:
// how many lines and bytes may wait, the line longer than the queue, order, a line
// that must not wait for more, and a failed write.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "output/writer_thread.hpp"

namespace natjoin {
namespace {

// Records the lines it is given; lets through only `allowed` of them until opened,
// and fails the write numbered `fail_at` (from 1) and every one after it.
class HeldTarget final : public LineTarget {
public:
    bool write_line(std::string_view line) noexcept override {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.wait(lock, [&] { return got_.size() < allowed_; });
        if (fail_at_ != 0 && calls_ >= fail_at_) return false;
        got_.emplace_back(line);
        changed_.notify_all();
        return true;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }

    void allow(std::size_t lines) {
        std::lock_guard lock(mutex_);
        allowed_ = lines;
        changed_.notify_all();
    }
    void fail_at(std::size_t call) { fail_at_ = call; }
    // Waits up to a minute for `lines` lines; false if they did not come.
    bool wait_for(std::size_t lines) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1),
                                 [&] { return got_.size() >= lines; });
    }
    std::vector<std::string> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = static_cast<std::size_t>(-1);
    std::size_t fail_at_ = 0;
    std::size_t calls_ = 0;
    std::vector<std::string> got_;
};

std::string line_of(std::size_t size, char fill) { return std::string(size - 1, fill) + '\n'; }

TEST(WriterThread, LinesAndBytesWaitingAreBounded) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    struct Case {
        std::size_t line_size, accepted;  // lines taken while the first is being written
    } cases[] = {
        {2, WriterThread::max_lines},
        {mib, 16},
        {4 * mib + 1, 3},
        {WriterThread::max_bytes, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lines of " + std::to_string(c.line_size) + " bytes");
        HeldTarget target;
        target.allow(0);
        WriterThread writer(target);
        if (!writer.threaded())
            GTEST_SKIP() << "one CPU: the lines are written on the caller's thread";
        std::vector<std::string> handed;
        for (;;) {
            std::string line = line_of(c.line_size, static_cast<char>('a' + handed.size() % 26));
            if (!writer.try_put_line(line)) break;
            handed.push_back(std::move(line));
            ASSERT_LE(handed.size(), c.accepted);
        }
        EXPECT_EQ(handed.size(), c.accepted);
        target.allow(static_cast<std::size_t>(-1));
        writer.put_line("last\n");  // waits for room, then goes after the others
        handed.push_back("last\n");
        writer.finish();
        EXPECT_TRUE(target.got() == handed);
        EXPECT_EQ(target.calls(), handed.size());
    }
}

TEST(WriterThread, LineLongerThanTheQueuePassesAloneAndInOrder) {
    HeldTarget target;
    WriterThread writer(target);
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: the lines are written on the caller's thread";
    const std::string longest = line_of(WriterThread::max_bytes + 1, 'x');
    EXPECT_FALSE(writer.try_put_line(longest));
    const std::vector<std::string> lines{"a\n", "b\n", longest, "c\n"};
    for (const std::string& line : lines) writer.put_line(line);
    writer.finish();
    EXPECT_TRUE(target.got() == lines);
}

TEST(WriterThread, CompleteLineIsWrittenWithoutWaitingForMore) {
    HeldTarget target;
    WriterThread writer(target);
    writer.put_line("one\n");
    EXPECT_TRUE(target.wait_for(1));
    writer.put_line("two\n");  // after the writer has gone to sleep
    EXPECT_TRUE(target.wait_for(2));
    writer.finish();
}

TEST(WriterThread, FailedWriteStopsTheWritesAndIsReported) {
    for (const std::size_t fail_at :
         {std::size_t{1}, std::size_t{2}, WriterThread::max_lines + 7}) {
        SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
        HeldTarget target;
        target.fail_at(fail_at);
        WriterThread writer(target);
        bool thrown = false;
        for (std::size_t k = 0; k < 3 * WriterThread::max_lines && !thrown; ++k) {
            try {
                writer.put_line(std::to_string(k) + "\n");
            } catch (const RunError& error) {
                thrown = true;
                EXPECT_STREQ(error.what(), "failed");
            }
        }
        EXPECT_TRUE(thrown);
        EXPECT_THROW(writer.finish(), RunError);
        EXPECT_EQ(target.calls(), fail_at);
        const std::vector<std::string> got = target.got();
        ASSERT_EQ(got.size(), fail_at - 1);
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], std::to_string(k) + "\n");
    }
}

}  // namespace
}  // namespace natjoin
