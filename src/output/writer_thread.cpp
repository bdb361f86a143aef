// The writer thread and its queue. One thread at a time hands lines over, the writer
// thread alone writes them. Only the writer sleeps until woken, and it is woken only
// while it sleeps; a producer on a full queue naps and looks again.
#include "output/writer_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "core/prefetch.hpp"
#include "system/signals.hpp"
#include "system/thread_setup.hpp"
#include "system/wakeup.hpp"

namespace natjoin {
namespace {

// Lines go back to the front of the ring once this far in and the front is free,
// so that a run touches little more of the ring than the lines in flight.
constexpr std::size_t wrap_after = std::size_t{256} << 10;

// The writer tells how far it has written every this many lines, and before it
// sleeps, not at every line.
constexpr std::uint64_t tell_every = 32;

// The writer asks for the bytes of the line this many lines ahead while it writes
// one: they were formed on another CPU, and would otherwise be fetched from there
// in the middle of the write.
constexpr std::uint64_t prefetch_ahead = 4;

// The producer's nap on a full queue: the writer takes about 4 ms for 4,096 lines of
// a microsecond each, so a nap of 1 ms finds room without letting the queue run dry.
// Naps in which no line got written grow to the longest, so that a writer held up by
// its reader does not keep the producer waking.
constexpr std::chrono::microseconds first_nap{1000}, longest_nap{8000};

// The writer's futex sleeps on writer_sleeps_ itself.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
              sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

}  // namespace

WriterThread::WriterThread(LineTarget& target, RunControl* control)
    : target_(target), control_(control) {
    // With one CPU to run on, a writer thread only adds switches between the threads
    // (measured: up to 5% slower than writing on the caller's thread).
    if (may_run_on_several_cpus() && start_writer()) return;
    // Every line is written on the caller's thread, the run's own, which alone may tell
    // the control that a write waits for its reader.
    target_.report_waits_to(control_);
}

bool WriterThread::start_writer() {
    bytes_.reset(new (std::nothrow) char[max_bytes]);
    entries_.reset(new (std::nothrow) Entry[max_lines]);
    if (bytes_ && entries_) {
        try {
            const StopSignalsBlocked blocked;  // the run's own thread takes them
            thread_ = std::thread([this] { write_loop(); });
            // The writer's table holds a descriptor that it opened and closed there; the
            // wait orders that before any open on this thread, which may reuse the
            // number (and ThreadSanitizer, which takes descriptors to be shared by every
            // thread, sees it so).
            while (set_up_.load(std::memory_order_acquire) == 0) sleep_while(&set_up_, 0);
            return true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {}
    }
    bytes_.reset();
    entries_.reset();
    return false;
}

WriterThread::~WriterThread() {
    stop();
    target_.report_waits_to(nullptr);
}

// Written on the caller's thread, a failed write is kept as the writer thread keeps
// it: no line is written after it, and finish() reports it.
bool WriterThread::write_here(std::string_view line) {
    if (failed_.load(std::memory_order_relaxed)) return false;
    if (target_.write_line(line)) return true;
    failed_.store(true);
    return false;
}

void WriterThread::put_line(std::string_view line) {
    if (hand_over(line, true)) return;
    throw_if_stopped();
    stop();
    throw target_.write_failure();
}

// False once a write has failed or a stop signal came; allocates nothing, so that a
// thread producing beside the caller may call it.
bool WriterThread::hand_over(std::string_view line, bool caller) {
    if (!threaded() || line.size() > max_bytes) {
        const bool written = threaded() ? write_alone(line, caller) : write_here(line);
        if (written) bytes_handed_ += line.size();
        return written;
    }
    std::size_t at = 0;
    if (failed_.load(std::memory_order_acquire)) return false;
    if (!find_room(line.size(), at) &&
        !nap_until([&] { return find_room(line.size(), at); }, caller))
        return false;
    place(line, at);
    return true;
}

bool WriterThread::offer_line(std::string_view line) {
    std::size_t at = 0;
    if (!threaded() || line.size() > max_bytes || failed_.load(std::memory_order_acquire) ||
        !find_room(line.size(), at))
        return false;
    place(line, at);
    return true;
}

// Puts `line` into the ring at `at`, where find_room found room for it.
void WriterThread::place(std::string_view line, std::size_t at) {
    std::memcpy(bytes_.get() + at, line.data(), line.size());
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    entries_[handed % max_lines] = {at, line.size()};
    write_at_ = at + line.size();
    bytes_handed_ += line.size();
    handed_.store(handed + 1);  // before the look at writer_sleeps_ (sleep_until_handed)
    wake_writer();
}

bool WriterThread::hold_back() {
    if (!threaded() || !target_.takes_back()) return false;
    held_from_ = bytes_handed_;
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
    if (write_at_ < wrap_after && room_for(size, seen_written_, at)) return true;
    seen_written_ = written_.load(std::memory_order_acquire);
    return room_for(size, seen_written_, at);
}

// The producer naps and looks again; the writer never wakes it. Waking a thread whose
// CPU is idle costs the waker's CPU: on a virtual machine (measured: a busy loop that
// woke a reader on the other CPU every 2 ms lost 42% of its CPU time to the hypervisor,
// against under 1% without the wakes), while the producer's own timer costs only the
// producer. False once a write has failed or a stop signal came.
template <typename Ready>
bool WriterThread::nap_until(Ready ready, bool caller) {
    std::chrono::microseconds nap = first_nap;
    std::uint64_t seen = written_.load(std::memory_order_acquire);
    for (;;) {
        std::this_thread::sleep_for(nap);
        if (failed_.load() || stop_signal() != 0) return false;
        if (caller && control_) control_->waiting();  // the time goes by
        if (ready()) return true;
        const std::uint64_t now = written_.load(std::memory_order_acquire);
        nap = now != seen ? first_nap : std::min(2 * nap, longest_nap);
        seen = now;
    }
}

// A line longer than the ring: every line before it is written first, then it is
// written from the producer's thread while the writer thread sleeps.
bool WriterThread::write_alone(std::string_view line, bool caller) {
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    const auto all_written = [&] { return written_.load(std::memory_order_acquire) == handed; };
    if (failed_.load() || (!all_written() && !nap_until(all_written, caller))) return false;
    if (target_.write_line(line)) return true;
    failed_.store(true);
    return false;
}

// Wakes the writer only while it sleeps, once per sleep: whoever turns writer_sleeps_
// back to 0 makes the one wake-up.
void WriterThread::wake_writer() {
    if (writer_sleeps_.load() != 0 && writer_sleeps_.exchange(0) != 0)
        wake_sleeper(&writer_sleeps_);
}

void WriterThread::write_loop() {
    struct Ended {
        std::atomic<bool>& ended;
        ~Ended() { ended.store(true); }
    } ended{writer_ended_};
    // A descriptor table of the writer's own: a process whose threads share one makes
    // every write(2) take and drop a reference to the file (measured: about 4% of
    // each write). There the target may open itself anew, so that its file is in that
    // table alone (see OutputFile::open_thread_copy). The thread closes its copies
    // before it ends, so that a write-back error that closing reports is the target's
    // to tell.
    struct OwnTable {
        LineTarget& target;
        const bool own;
        explicit OwnTable(LineTarget& t) : target(t), own(own_descriptor_table()) {
            if (own) target.open_thread_copy();
        }
        OwnTable(const OwnTable&) = delete;
        OwnTable& operator=(const OwnTable&) = delete;
        ~OwnTable() {
            if (own) target.close_thread_copy();
        }
    } table{target_};
    set_up_.store(1, std::memory_order_release);
    wake_sleeper(&set_up_);
    without_cancellation();  // measured: about 1% of each write
    std::uint64_t written = 0;
    for (;;) {
        const std::uint64_t handed = handed_.load(std::memory_order_acquire);
        if (written == handed) {
            if (!sleep_until_handed(written)) return;
            continue;
        }
        for (; written < handed; ++written) {
            prefetch_after(written, handed);
            const Entry line = entries_[written % max_lines];
            if (!target_.write_line({bytes_.get() + line.start, line.size})) {
                failed_.store(true);
                return;
            }
            if (abandon_.load(std::memory_order_relaxed)) return;
            if ((written + 1) % tell_every == 0)
                written_.store(written + 1, std::memory_order_release);
        }
    }
}

void WriterThread::prefetch_after(std::uint64_t written, std::uint64_t handed) const {
    if (handed - written <= prefetch_ahead) return;
    const Entry ahead = entries_[(written + prefetch_ahead) % max_lines];
    prefetch(bytes_.get() + ahead.start);
    prefetch(bytes_.get() + ahead.start + ahead.size - 1);
    if (handed - written > 2 * prefetch_ahead)
        prefetch(&entries_[(written + 2 * prefetch_ahead) % max_lines]);
}

// Sleeps until lines after the first `written` are handed over; false once the run has
// ended with every line written. The writer publishes that it sleeps before its last
// look at the queue, and a hand-over publishes its line before it looks whether the
// writer sleeps (all sequentially consistent), so one of the two sees the other.
bool WriterThread::sleep_until_handed(std::uint64_t written) {
    written_.store(written, std::memory_order_release);
    writer_sleeps_.store(1);
    if (handed_.load() == written && !stopping_.load())
        while (writer_sleeps_.load() != 0) sleep_while(&writer_sleeps_, 1);
    else
        writer_sleeps_.store(0);  // a wake-up made meanwhile finds no sleeper: no harm
    return handed_.load(std::memory_order_acquire) != written || !stopping_.load();
}

// A target that may block gets what is left of stop_grace for the line in flight.
bool WriterThread::end_on_stop() {
    if (!threaded()) return true;
    abandon_.store(true);
    stopping_.store(true);
    wake_writer();
    if (target_.may_block())
        while (!writer_ended_.load()) {
            if (stop_grace_left().count() == 0) return false;
            std::this_thread::sleep_for(first_nap);
        }
    thread_.join();
    return true;
}

void WriterThread::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    wake_writer();
    thread_.join();
}

// The writer is waited for by naps, not by joining it, so that a stop signal ends
// the wait even when a reader that has stopped holds the writer up.
void WriterThread::finish() {
    if (threaded() && target_.may_block()) {
        const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
        const auto all_written = [&] { return written_.load(std::memory_order_acquire) == handed; };
        if (!all_written()) nap_until(all_written, true);
        throw_if_stopped();
    }
    stop();
    if (failed_.load()) throw target_.write_failure();
    if (held_from_ && !target_.take_back(bytes_handed_ - *std::exchange(held_from_, {})))
        throw target_.write_failure();
}

}  // namespace natjoin
