// The writer thread and its queue. One thread hands lines over, the writer thread
// alone writes them; each side sleeps only when it cannot go on and is woken only
// when it sleeps, so that no line costs a system call besides its own write.
#include "output/writer_thread.hpp"

#include "core/prefetch.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace natjoin {
namespace {

// Lines go back to the front of the ring once this far in and the front is free,
// so that a run touches little more of the ring than the lines in flight.
constexpr std::size_t wrap_after = std::size_t{256} << 10;

// The writer tells how far it has written every this many lines (and whenever the
// caller sleeps or it is about to sleep itself), not at every line.
constexpr std::uint64_t tell_every = 32;

// The writer asks for the bytes of the line this many lines ahead while it writes
// one: they were formed on another CPU, and would otherwise be fetched from there
// in the middle of the write.
constexpr std::uint64_t prefetch_ahead = 4;

// How long the caller sleeps on a full queue unless woken (wait_for_room): the
// writer takes about 4 ms for 4,096 lines of a microsecond each.
constexpr std::chrono::microseconds nap{1000};

// A sleep looks at its condition again at least this often, woken or not, so that a
// wake-up lost inside the C library's condition variable (glibc bug 25847) costs this
// long instead of a hang: a variant of this queue that woke each sleeper only once
// hung so in 7 of 150 runs of the ThreadSanitizer read sweep on Debian 12.
constexpr std::chrono::milliseconds look_again_after{50};

template <typename Ready>
void sleep_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!wake.wait_for(lock, look_again_after, ready)) {}
}

// With one CPU to run on, a writer thread only adds switches between the threads
// (measured: up to 5% slower than writing on the caller's thread).
bool several_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

}  // namespace

WriterThread::WriterThread(LineTarget& target) : target_(target) {
    if (!several_cpus()) return;
    bytes_.reset(new (std::nothrow) char[max_bytes]);
    entries_.reset(new (std::nothrow) Entry[max_lines]);
    if (bytes_ && entries_) {
        try {
            thread_ = std::thread([this] { write_loop(); });
            return;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {}
    }
    bytes_.reset();
    entries_.reset();
}

WriterThread::~WriterThread() {
    wait_beside();
    stop();
}

void WriterThread::put_echo(BlockEcho&& echo) {
    if (!threaded() || echo.line_count() < 1024) {
        echo.write(*this);
        return;
    }
    BlockEcho& kept = echoes_.emplace_back(std::move(echo));
    put_lines_beside([&kept](LineSink& sink) { kept.write(sink); });
}

void WriterThread::put_line(std::string_view line) {
    join_beside();
    if (hand_over(line)) return;
    failed_.store(true);
    stop();
    throw target_.write_failure();
}

// False once a write has failed; allocates nothing, so that a job beside may call it.
bool WriterThread::hand_over(std::string_view line) {
    if (!threaded()) return target_.write_line(line);
    if (line.size() > max_bytes) return write_alone(line);
    while (!try_put_line(line)) {
        if (failed_.load(std::memory_order_acquire)) return false;
        wait_for_room();
    }
    return true;
}

// The sink of a job beside: a failed write ends the job, and is reported by the
// caller's thread, which builds the message.
class WriterThread::BesideSink final : public LineSink {
public:
    struct Stopped {};
    explicit BesideSink(WriterThread& writer) : writer_(writer) {}
    void put_line(std::string_view line) override {
        if (!writer_.hand_over(line)) throw Stopped{};
    }

private:
    WriterThread& writer_;
};

// The job's thread first waits for the job before it, not the caller: the caller
// goes on with its work while that job ends, and the new job's thread, woken when
// it ends, starts at once (a thread made at that moment may wait milliseconds for
// a CPU while the writer has nothing to write). A job after a failed one is skipped.
void WriterThread::put_lines_beside(const std::function<void(LineSink&)>& job) {
    std::shared_ptr<std::thread> before;  // kept here too, should no thread be had
    if (threaded()) {
        try {
            before = std::make_shared<std::thread>(std::move(beside_));
            beside_ = std::thread([this, job, before] {
                if (before->joinable()) before->join();
                if (job_fault_ || failed_.load()) return;
                BesideSink sink(*this);
                try {
                    job(sink);
                } catch (const BesideSink::Stopped&) {
                } catch (...) {
                    job_fault_ = std::current_exception();
                }
            });
            return;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {}
    }
    if (before) beside_ = std::move(*before);
    join_beside();
    job(*this);
}

void WriterThread::wait_beside() {
    if (beside_.joinable()) beside_.join();
}

void WriterThread::join_beside() {
    wait_beside();
    if (job_fault_) std::rethrow_exception(std::exchange(job_fault_, nullptr));
}

bool WriterThread::try_put_line(std::string_view line) {
    if (!threaded()) {
        put_line(line);
        return true;
    }
    std::size_t at = 0;
    if (failed_.load(std::memory_order_acquire) || !find_room(line.size(), at)) return false;
    std::memcpy(bytes_.get() + at, line.data(), line.size());
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    entries_[handed % max_lines] = {at, line.size()};
    write_at_ = at + line.size();
    handed_.store(handed + 1);
    if (writer_sleeps_.load()) wake(writer_wake_);
    return true;
}

// Room for `size` bytes in the ring after the lines not yet written, taken as the
// lines after the first `written`: free are the bytes from write_at_ to the end and
// before the oldest line, or, once the lines have wrapped round to the front, those
// between write_at_ and the oldest line.
bool WriterThread::room_for(std::size_t size, std::uint64_t written, std::size_t& at) const {
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    if (handed - written == max_lines) return false;
    if (handed == written) {
        at = 0;
        return true;
    }
    const std::size_t oldest = entries_[written % max_lines].start;
    const std::size_t newest = entries_[(handed - 1) % max_lines].start;
    if (oldest <= newest) {
        if (write_at_ >= wrap_after && size <= oldest)
            at = 0;
        else if (write_at_ + size <= max_bytes)
            at = write_at_;
        else if (size <= oldest)
            at = 0;
        else
            return false;
        return true;
    }
    at = write_at_;
    return write_at_ + size <= oldest;
}

// Looks at the writer's progress only when the last look leaves no room, or when it
// is time to go back to the front of the ring.
bool WriterThread::find_room(std::size_t size, std::size_t& at) {
    if (size > max_bytes) return false;
    if (write_at_ < wrap_after && room_for(size, seen_written_, at)) return true;
    seen_written_ = written_.load(std::memory_order_acquire);
    return room_for(size, seen_written_, at);
}

// The caller naps: it sleeps for `nap` or until three quarters of the waiting lines
// are written, whichever comes first, so that the writer seldom has to wake it.
// Waking a thread whose CPU is idle costs the waker's CPU: on a virtual machine
// (measured: a busy loop that woke a reader on the other CPU every 2 ms lost 42% of
// its CPU time to the hypervisor, against under 1% without the wakes), while the
// caller's own timer costs only the caller. A nap is short against the time the
// writer takes for a full queue. After a nap in which no line was written the
// caller sleeps until woken, so that a writer held up by its reader does not keep
// the caller waking.
void WriterThread::wait_for_room() {
    const std::uint64_t written = written_.load();
    const std::uint64_t waiting = handed_.load(std::memory_order_relaxed) - written;
    const bool progress = written != written_at_last_wait_;
    written_at_last_wait_ = written;
    wait_until_written(written + std::max<std::uint64_t>(1, waiting - waiting / 4), progress);
}

void WriterThread::wait_until_written(std::uint64_t count, bool nap_only) {
    std::unique_lock lock(mutex_);
    wake_caller_at_.store(count, std::memory_order_relaxed);
    caller_sleeps_.store(true);
    const auto woken = [&] { return written_.load() >= count || failed_.load(); };
    if (nap_only)
        caller_wake_.wait_for(lock, nap, woken);
    else
        sleep_until(caller_wake_, lock, woken);
    caller_sleeps_.store(false);
}

// A line longer than the ring: every line before it is written first, then it is
// written from the caller's thread while the writer thread sleeps.
bool WriterThread::write_alone(std::string_view line) {
    wait_until_written(handed_.load(std::memory_order_relaxed));
    if (!failed_.load() && target_.write_line(line)) return true;
    failed_.store(true);
    return false;
}

void WriterThread::write_loop() {
    // A descriptor table of the writer's own: a process whose threads share one makes
    // every write(2) take and drop a reference to the file (measured: about 4% of
    // each write). The descriptors keep their numbers. The thread closes its copy of
    // the target's before it ends, so that a write-back error that closing reports
    // is the target's to tell, not lost in the thread's exit.
    struct OwnTable {
        LineTarget& target;
        const bool own = ::unshare(CLONE_FILES) == 0;
        ~OwnTable() {
            if (own) target.close_thread_copy();
        }
    } table{target_};
    // Nothing cancels this thread. With cancellation off and of the asynchronous
    // type, a write is no longer a cancellation point that glibc brackets with two
    // atomic updates of the thread's state (measured: about 1% of each write).
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    std::uint64_t written = 0;
    while (wait_for_lines(written)) {
        const std::uint64_t handed = handed_.load(std::memory_order_acquire);
        while (written < handed) {
            if (handed - written > prefetch_ahead) {
                const Entry ahead = entries_[(written + prefetch_ahead) % max_lines];
                prefetch(bytes_.get() + ahead.start);
                prefetch(bytes_.get() + ahead.start + ahead.size - 1);
                if (handed - written > 2 * prefetch_ahead)
                    prefetch(&entries_[(written + 2 * prefetch_ahead) % max_lines]);
            }
            const Entry line = entries_[written % max_lines];
            if (!target_.write_line({bytes_.get() + line.start, line.size})) {
                failed_.store(true);
                wake(caller_wake_);
                return;
            }
            ++written;
            if (written % tell_every != 0 && !caller_sleeps_.load(std::memory_order_relaxed))
                continue;
            written_.store(written);
            if (caller_sleeps_.load() && written >= wake_caller_at_.load(std::memory_order_relaxed))
                wake(caller_wake_);
        }
    }
}

// Sleeps until lines after the first `written` are handed over; false when the
// run has ended and every line is written.
bool WriterThread::wait_for_lines(std::uint64_t written) {
    if (handed_.load(std::memory_order_acquire) != written) return true;
    written_.store(written);
    if (caller_sleeps_.load() && written >= wake_caller_at_.load(std::memory_order_relaxed))
        wake(caller_wake_);
    std::unique_lock lock(mutex_);
    writer_sleeps_.store(true);
    sleep_until(writer_wake_, lock, [&] { return handed_.load() != written || stopping_; });
    writer_sleeps_.store(false);
    return handed_.load() != written;
}

// Taking the mutex once orders the wake after the sleeper's last look at the queue.
void WriterThread::wake(std::condition_variable& sleeper) {
    { std::lock_guard lock(mutex_); }
    sleeper.notify_one();
}

void WriterThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    writer_wake_.notify_one();
    thread_.join();
}

// A failed write comes first: its line was handed over before anything a job threw.
void WriterThread::finish() {
    wait_beside();
    stop();
    if (failed_.load()) throw target_.write_failure();
    if (job_fault_) std::rethrow_exception(std::exchange(job_fault_, nullptr));
}

}  // namespace natjoin
