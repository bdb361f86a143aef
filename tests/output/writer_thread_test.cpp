// The writer thread and the echoes formed beside it, against targets that the test can
// hold up, make fail or watch: how many lines and bytes may wait, the line longer than
// the queue, order across echoes and lines, the writer woken and the producer's nap,
// failed writes and faults in an echo, the run on one CPU, and hand-overs that
// allocate nothing.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/block_echo.hpp"
#include "core/table.hpp"
#include "output/echo_threads.hpp"
#include "output/writer_thread.hpp"
#include "system/thread_setup.hpp"

// Every allocation of this executable is counted, and those made on threads other
// than the test's apart, so that a test can tell that the writer's threads allocate
// nothing.
namespace {
std::atomic<long> allocations{0}, allocations_elsewhere{0};
std::atomic<bool> watch_threads{false};
std::thread::id test_thread;
}  // namespace

void* replaced_allocate(std::size_t size, bool) {
    ++allocations;
    if (watch_threads.load(std::memory_order_acquire) && std::this_thread::get_id() != test_thread)
        ++allocations_elsewhere;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void replaced_release(void* p) noexcept { std::free(p); }
#include "replaced_new.hpp"

namespace natjoin {
namespace {

using Lines = std::vector<std::string>;
constexpr auto patience = std::chrono::minutes(1);  // for what must come, and soon does
constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

// Waits up to `patience` for `done()`, looking every millisecond.
template <typename Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records the lines it is given and the threads that wrote them; lets only `allowed`
// lines through until allowed more, and fails the write numbered `fail_at` (from 1)
// and every one after it.
class HeldTarget final : public LineTarget {
public:
    bool write_line(std::string_view line) noexcept override {
        if (writing_.fetch_add(1) != 0) overlapped_ = true;
        std::unique_lock lock(mutex_);
        const std::size_t call = ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return got_.size() < allowed_; });
        const bool ok = fail_at_ == 0 || call < fail_at_;
        if (ok) {
            got_.emplace_back(line);
            threads_.push_back(std::this_thread::get_id());
        }
        writing_.fetch_sub(1);
        changed_.notify_all();
        return ok;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }

    void allow(std::size_t lines) {
        std::lock_guard lock(mutex_);
        allowed_ = lines;
        changed_.notify_all();
    }
    void fail_at(std::size_t call) { fail_at_ = call; }
    // Waits up to `patience` for `lines` lines; false if they did not come.
    bool wait_for(std::size_t lines) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return got_.size() >= lines; });
    }
    Lines got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    std::size_t written() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // Whether a write began while another was under way.
    bool overlapped() const { return overlapped_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = unlimited;
    std::size_t fail_at_ = 0;
    std::size_t calls_ = 0;
    Lines got_;
    std::vector<std::thread::id> threads_;
    std::atomic<int> writing_{0};
    std::atomic<bool> overlapped_{false};
};

// Keeps a line count and a hash of the lines in order, allocating nothing.
class HashTarget final : public LineTarget {
public:
    bool write_line(std::string_view line) noexcept override {
        hash_ = hash_of(line, hash_);
        ++lines_;
        return true;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }
    static std::uint64_t hash_of(std::string_view line, std::uint64_t hash) {
        for (const char c : line) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
        return hash * 31 + line.size();
    }
    std::uint64_t hash() const { return hash_; }
    std::size_t lines() const { return lines_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325;
    std::size_t lines_ = 0;
};

std::string line_of(std::size_t size, char fill) { return std::string(size - 1, fill) + '\n'; }
std::string numbered(std::size_t k) { return std::to_string(k) + "\n"; }

// The echo of table "t(k, v)" with `rows` rows "K,vK"; from row `bad_row` on (from 1;
// 0 for none) column v lacks its cells, as no table built from checked rows would.
BlockEcho echo_of(std::size_t rows, std::size_t bad_row = 0) {
    auto table = std::make_shared<Table>();
    table->set_key("t(k, v)");
    std::size_t longest = 0;
    for (std::size_t r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r) + ",v" + std::to_string(r);
        longest = std::max(longest, row.size());
        table->set_value(row);
    }
    if (bad_row != 0) table->columns.at("v").resize(bad_row - 1);
    return BlockEcho(table, longest);
}

// The lines that `echo` hands over, formed here; those before a fault, if it throws.
Lines lines_of(BlockEcho echo) {
    struct Kept final : LineSink {
        Lines lines;
        void put_line(std::string_view line) override { lines.emplace_back(line); }
    } kept;
    try {
        echo.write(kept);
    } catch (const std::logic_error&) {}
    return std::move(kept.lines);
}

// What a run hands over: a line, or the echo of a table of `rows` rows.
struct Step {
    std::string line;
    std::size_t rows = 0;
};

Step echo_step(std::size_t rows) { return {"", rows}; }

Lines expected_lines(const std::vector<Step>& steps) {
    Lines lines;
    for (const Step& step : steps) {
        if (step.rows == 0) {
            lines.push_back(step.line);
            continue;
        }
        for (std::string& line : lines_of(echo_of(step.rows))) lines.push_back(std::move(line));
    }
    return lines;
}

void hand_over(EchoThreads& sink, const Step& step) {
    if (step.rows == 0)
        sink.put_line(step.line);
    else
        sink.put_echo(echo_of(step.rows));
}

// Lets every write through as it goes, so that a test that stops early leaves no
// thread held.
struct ReleaseAtEnd {
    HeldTarget& target;
    ~ReleaseAtEnd() { target.allow(unlimited); }
};

// A producer beside the test: hands `lines` over and counts those put_line has
// returned from, and those it returned from while fewer lines were written than
// `bound` allows to wait.
struct Producer {
    Producer(WriterThread& writer, HeldTarget& held, const Lines& lines, std::size_t bound)
        : target(held), thread([&, bound] {
              for (const std::string& line : lines) {
                  writer.put_line(line);
                  const std::size_t handed = returned.fetch_add(1) + 1;
                  if (handed > target.written() + bound) ++overruns;
              }
          }) {}
    ~Producer() { end(); }
    // Lets the writes through and waits for the last line to be handed over.
    void end() {
        target.allow(unlimited);
        if (thread.joinable()) thread.join();
    }
    HeldTarget& target;
    std::atomic<std::size_t> returned{0}, overruns{0};
    std::thread thread;
};

// While the writer holds the first line in its write, the producer goes on handing
// lines over (no lock is held around a write) until the queue is full.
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
        const ReleaseAtEnd release{target};
        if (!writer.threaded())
            GTEST_SKIP() << "one CPU: the lines are written on the caller's thread";
        Lines lines;
        for (std::size_t k = 0; k < c.accepted + 3; ++k)
            lines.push_back(line_of(c.line_size, static_cast<char>('a' + k % 26)));
        Producer producer(writer, target, lines, c.accepted);
        EXPECT_TRUE(eventually([&] { return producer.returned == c.accepted; }));
        EXPECT_TRUE(eventually([&] { return target.calls() == 1; }));  // the first, held
        EXPECT_EQ(producer.returned, c.accepted);
        producer.end();
        EXPECT_EQ(producer.overruns, 0u);
        writer.finish();
        EXPECT_TRUE(target.got() == lines);
        EXPECT_EQ(target.calls(), lines.size());
    }
}

TEST(WriterThread, LineLongerThanTheQueueIsWrittenAloneAfterTheLinesBefore) {
    HeldTarget target;
    target.allow(0);
    WriterThread writer(target);
    const ReleaseAtEnd release{target};
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: the lines are written on the caller's thread";
    const Lines lines{"a\n", "b\n", line_of(WriterThread::max_bytes + 1, 'x'), "c\n"};
    writer.put_line(lines[0]);
    writer.put_line(lines[1]);
    ASSERT_TRUE(eventually([&] { return target.calls() == 1; }));  // "a" is being written
    std::thread producer([&] {
        writer.put_line(lines[2]);
        writer.put_line(lines[3]);
    });
    // Time for a write of the long line that did not wait to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(target.calls(), 1u);
    target.allow(unlimited);
    producer.join();
    writer.finish();
    EXPECT_TRUE(target.got() == lines);
    EXPECT_EQ(target.calls(), lines.size());
    EXPECT_FALSE(target.overlapped());
}

// Keeps the text written, and takes the last bytes back when asked.
class CutTarget final : public LineTarget {
public:
    bool write_line(std::string_view line) noexcept override {
        text_.append(line);
        return true;
    }
    RunError write_failure() const override { return RunError(exit_file_fault, "failed"); }
    bool takes_back() const override { return true; }
    bool take_back(std::uint64_t bytes) noexcept override {
        if (bytes > text_.size()) return false;
        text_.resize(text_.size() - bytes);
        return true;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Lines handed over or offered after hold_back() are taken back by finish() unless
// kept; a target that cannot take lines back gets none held.
TEST(WriterThread, LinesHeldBackAreTakenBackUnlessKept) {
    CutTarget cut, kept;
    HashTarget uncut;
    {
        WriterThread writer(uncut);
        EXPECT_FALSE(writer.hold_back());
        writer.finish();
    }
    WriterThread to_cut(cut);
    if (!to_cut.threaded()) GTEST_SKIP() << "one CPU: nothing is offered, nothing held back";
    to_cut.put_line("a\n");
    ASSERT_TRUE(to_cut.hold_back());
    to_cut.put_line("bb\n");
    EXPECT_TRUE(to_cut.offer_line("ccc\n"));  // the queue has room
    to_cut.finish();
    EXPECT_EQ(cut.text(), "a\n");

    WriterThread to_keep(kept);
    to_keep.put_line("a\n");
    ASSERT_TRUE(to_keep.hold_back());
    to_keep.put_line("bb\n");
    to_keep.keep();
    to_keep.put_line("c\n");
    to_keep.finish();
    EXPECT_EQ(kept.text(), "a\nbb\nc\n");
}

// An offered line is refused while the queue is full, and taken once there is room.
TEST(WriterThread, OfferedLineIsTakenOnlyWhenTheQueueHasRoom) {
    HeldTarget target;
    target.allow(0);
    WriterThread writer(target);
    const ReleaseAtEnd release{target};
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: nothing is offered";
    for (std::size_t k = 0; k < WriterThread::max_lines; ++k) writer.put_line(numbered(k));
    EXPECT_FALSE(writer.offer_line("x\n"));
    target.allow(unlimited);
    EXPECT_TRUE(eventually([&] { return writer.offer_line("x\n"); }));
    writer.finish();
    EXPECT_EQ(target.written(), WriterThread::max_lines + 1);
}

// Each line is handed over a little later after the write of the one before than the
// line before it was, from before the writer looks for more to after it has gone to
// sleep: a wake-up lost on the way to sleep leaves a line unwritten.
TEST(WriterThread, EveryLineIsWrittenWithoutWaitingForMore) {
    HeldTarget target;
    WriterThread writer(target);
    const auto until = std::chrono::steady_clock::now() + patience;
    std::atomic<std::size_t> spins{0};
    for (std::size_t k = 0; k < 20000; ++k) {
        for (std::size_t spin = 0; spin < k % 256; ++spin)
            spins.fetch_add(1, std::memory_order_relaxed);
        writer.put_line(numbered(k));
        while (target.written() != k + 1)
            ASSERT_LT(std::chrono::steady_clock::now(), until)
                << "line " << k << " was not written";
    }
    writer.finish();
}

// Nothing wakes a producer that waits for room: it naps, ever longer while no line is
// written, and looks again.
TEST(WriterThread, ProducerOnAFullQueueGoesOnOnceTheWriterDoes) {
    HeldTarget target;
    target.allow(0);
    WriterThread writer(target);
    const ReleaseAtEnd release{target};
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: the lines are written on the caller's thread";
    Lines lines;
    for (std::size_t k = 0; k < 3 * WriterThread::max_lines; ++k) lines.push_back(numbered(k));
    Producer producer(writer, target, lines, WriterThread::max_lines);
    ASSERT_TRUE(eventually([&] { return producer.returned == WriterThread::max_lines; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the longest nap
    target.allow(unlimited);
    EXPECT_TRUE(target.wait_for(lines.size()));
    producer.end();
    EXPECT_EQ(producer.overruns, 0u);
    writer.finish();
    EXPECT_TRUE(target.got() == lines);
}

// The first echo is larger than the queue, so the next one is ready to go before it
// ends; the small ones are formed at once.
TEST(EchoThreads, LinesOfEchoesAndLinesKeepTheirOrder) {
    const std::vector<Step> steps{
        {"query\n"},   echo_step(2 * WriterThread::max_lines),  echo_step(3000), {"between\n"},
        echo_step(10), echo_step(EchoThreads::beside_from - 2), echo_step(1500), echo_step(1500),
        {"last\n"},
    };
    HeldTarget target;
    WriterThread writer(target);
    EchoThreads sink(writer);
    for (const Step& step : steps) hand_over(sink, step);
    sink.finish();
    const Lines expected = expected_lines(steps);
    EXPECT_TRUE(target.got() == expected);
    EXPECT_EQ(target.calls(), expected.size());
}

// An echo larger than the queue could not be handed over while the writes are held,
// had it been formed on the caller's thread.
TEST(EchoThreads, LargeEchoIsFormedBesideTheCaller) {
    HeldTarget target;
    target.allow(0);
    WriterThread writer(target);
    EchoThreads sink(writer);
    const ReleaseAtEnd release{target};
    if (!writer.threaded()) GTEST_SKIP() << "one CPU: echoes are formed on the caller's thread";
    std::atomic<bool> returned{false};
    std::thread release_late([&] {  // lets an echo formed here end, to fail the test
        eventually([&] { return returned.load(); });
        target.allow(unlimited);
    });
    sink.put_echo(echo_of(2 * WriterThread::max_lines));
    EXPECT_EQ(target.written(), 0u);
    returned = true;
    release_late.join();
    sink.put_line("after\n");
    sink.finish();
    Lines expected = lines_of(echo_of(2 * WriterThread::max_lines));
    expected.push_back("after\n");
    EXPECT_TRUE(target.got() == expected);
}

// What a run's faults were: the first message thrown, by a hand-over or finish(), and
// the one finish() threw ("" for none).
struct Faults {
    std::string first, at_finish;
    bool operator==(const Faults&) const = default;
};
void PrintTo(const Faults& f, std::ostream* os) {
    *os << "first \"" << f.first << "\", at finish \"" << f.at_finish << '"';
}

// Runs `steps` through a writer whose target fails at write `fail_at` (0: none), the
// echoes' row `bad_row` (0: none) unchecked. `held`: no line is written in the first
// 50 ms, time for the echoes to form as far as the queue lets them.
Faults faults_of(HeldTarget& target, const std::vector<Step>& steps, std::size_t fail_at,
                 std::size_t bad_row = 0, bool held = false) {
    target.fail_at(fail_at);
    if (held) target.allow(0);
    std::thread release_later([&] {
        if (held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        target.allow(unlimited);
    });
    Faults faults;
    {
        WriterThread writer(target);
        EchoThreads sink(writer);
        try {
            for (const Step& step : steps) {
                if (step.rows != 0 && bad_row != 0)
                    sink.put_echo(echo_of(step.rows, bad_row));
                else
                    hand_over(sink, step);
            }
        } catch (const std::exception& error) {
            faults.first = error.what();
        }
        try {
            sink.finish();
        } catch (const std::exception& error) {
            faults.at_finish = error.what();
            if (faults.first.empty()) faults.first = faults.at_finish;
        }
    }
    release_later.join();
    return faults;
}

// The first failed write ends the writes, and finish() reports it; an echo under way
// when it fails ends quietly.
TEST(WriterThread, FailedWriteStopsTheWritesAndIsReported) {
    std::vector<Step> steps{{"query\n"}, echo_step(2000)};
    for (std::size_t k = 0; k < 3 * WriterThread::max_lines; ++k) steps.push_back({numbered(k)});
    steps.push_back(echo_step(3000));
    steps.push_back({"last\n"});
    const Lines all = expected_lines(steps);
    for (const std::size_t fail_at :
         {std::size_t{1}, std::size_t{2}, std::size_t{1000}, std::size_t{2003},
          WriterThread::max_lines + 7, all.size() - 1000, all.size()}) {
        SCOPED_TRACE("write " + std::to_string(fail_at) + " fails");
        HeldTarget target;
        EXPECT_EQ(faults_of(target, steps, fail_at), (Faults{"failed", "failed"}));
        EXPECT_EQ(target.calls(), fail_at);
        EXPECT_TRUE(target.got() == Lines(all.begin(), all.begin() + fail_at - 1));
    }
}

// What an echo throws, other than a failed write, reaches the caller once, at its next
// hand-over or at finish(); a failed write of an earlier line is reported instead.
TEST(EchoThreads, FaultInAnEchoReachesTheCaller) {
    const std::string bad_row = "row 1500 of table \"t\" lacks a value";
    const std::size_t rows = 3000, bad_row_number = 1500;
    Lines before{"query\n"};
    for (std::string& line : lines_of(echo_of(rows, bad_row_number))) before.push_back(line);
    const std::vector<Step> then_a_line{{"query\n"}, echo_step(rows), {"after\n"}},
        then_an_echo{{"query\n"}, echo_step(rows), echo_step(rows)},
        then_nothing{{"query\n"}, echo_step(rows)};
    struct Case {
        std::string why;
        const std::vector<Step>& steps;
        std::size_t fail_at;
        bool held;  // the echo meets its fault before any line is written
        Faults faults;
        // With one CPU the echo is written on the caller's thread, so its fault comes
        // out of the echo's own hand-over, and only there.
        Faults on_one_cpu;
    } cases[] = {
        {"at the next line", then_a_line, 0, false, {bad_row, ""}, {bad_row, ""}},
        {"past a later echo", then_an_echo, 0, false, {bad_row, bad_row}, {bad_row, ""}},
        {"at finish", then_nothing, 0, false, {bad_row, bad_row}, {bad_row, ""}},
        {"a failed write before it, at the next line",
         then_a_line,
         2,
         true,
         {"failed", "failed"},
         {"failed", "failed"}},
        {"a failed write before it, at finish",
         then_nothing,
         2,
         true,
         {"failed", "failed"},
         {"failed", "failed"}},
    };
    const bool threaded = may_run_on_several_cpus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HeldTarget target;
        EXPECT_EQ(faults_of(target, c.steps, c.fail_at, bad_row_number, c.held),
                  threaded ? c.faults : c.on_one_cpu);
        const std::size_t written = c.fail_at == 0 ? before.size() : c.fail_at - 1;
        EXPECT_TRUE(target.got() == Lines(before.begin(), before.begin() + written));
    }
}

// With one CPU to run on there is no thread: every line, those of echoes too, is
// written on the caller's thread.
TEST(WriterThread, OnOneCpuEveryLineIsWrittenOnTheCallersThread) {
    cpu_set_t all, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::vector<Step> steps{{"query\n"},
                                  echo_step(5000),
                                  echo_step(10),
                                  {line_of(WriterThread::max_bytes + 1, 'x')},
                                  {"last\n"}};
    HeldTarget target;
    {
        WriterThread writer(target);
        EchoThreads sink(writer);
        EXPECT_FALSE(writer.threaded());
        for (const Step& step : steps) hand_over(sink, step);
        sink.finish();
    }
    ::sched_setaffinity(0, sizeof all, &all);
    EXPECT_TRUE(target.got() == expected_lines(steps));
    const std::vector<std::thread::id> threads = target.threads();
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()),
              static_cast<std::ptrdiff_t>(threads.size()));
}

// Lines, lines on a full queue, a line longer than the queue and a large echo are
// handed over without an allocation on the caller's thread or the writer's, nor on
// the echo's.
TEST(WriterThread, HandingOverAllocatesNothing) {
    Lines lines;
    for (std::size_t k = 0; k < 3 * WriterThread::max_lines; ++k) lines.push_back(numbered(k));
    lines.push_back(line_of(WriterThread::max_bytes + 1, 'x'));
    lines.push_back(line_of(std::size_t{1} << 20, 'y'));
    const std::size_t rows = 4 * WriterThread::max_lines;
    BlockEcho echo = echo_of(rows);
    std::uint64_t expected_hash = HashTarget().hash();
    for (const Lines& part : {lines, lines_of(echo), lines})
        for (const std::string& line : part)
            expected_hash = HashTarget::hash_of(line, expected_hash);

    HashTarget target;
    test_thread = std::this_thread::get_id();
    watch_threads = true;
    WriterThread writer(target);
    EchoThreads sink(writer);
    const long before = allocations;
    for (const std::string& line : lines) sink.put_line(line);
    EXPECT_EQ(allocations - before, 0) << "allocations on the caller's thread";
    sink.put_echo(std::move(echo));  // allocates the echo's thread, here
    const long after_echo = allocations;
    for (const std::string& line : lines) sink.put_line(line);
    EXPECT_EQ(allocations - after_echo, 0) << "allocations on the caller's thread";
    sink.finish();
    watch_threads = false;
    EXPECT_EQ(allocations_elsewhere, 0) << "allocations on the writer's or the echo's thread";
    EXPECT_EQ(target.lines(), 2 * lines.size() + rows + 2);
    EXPECT_EQ(target.hash(), expected_hash);
}

}  // namespace
}  // namespace natjoin
