// Writes the output lines on a thread of their own, so that reading, joining and
// forming lines run beside the writes. Tested in tests/writer_thread_test.cpp and,
// through the whole tool, by tests/sweeps and tests/faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/block_echo.hpp"
#include "core/line_sink.hpp"
#include "core/line_target.hpp"
#include "core/run_error.hpp"

namespace natjoin {

// A bounded queue of complete lines and the one thread that writes them in order.
// At most `max_lines` lines and `max_bytes` bytes wait at any moment; a longer line
// is written alone, once every line before it is out. When no thread can be had,
// or the process may run on one CPU only, every line is written on the caller's thread.
class WriterThread final : public LineSink {
public:
    static constexpr std::size_t max_lines = 4096;
    static constexpr std::size_t max_bytes = std::size_t{16} << 20;

    explicit WriterThread(LineTarget& target);
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;
    ~WriterThread();

    // Hands `line` over, waiting while the queue is full. Throws the target's failure
    // once a write has failed, and then drops the line.
    void put_line(std::string_view line) override;
    // A large echo is formed on a thread of its own, beside the caller.
    void put_echo(BlockEcho&& echo) override;
    // Runs `job` on a thread of its own (or here, when none can be had) once the job
    // before has ended, without waiting for it here; its lines go before those of the
    // next put_line, which waits for the job to end.
    void put_lines_beside(const std::function<void(LineSink&)>& job);
    void wait_beside();
    bool runs_beside() const { return threaded(); }
    // Hands `line` over if there is room for it now. False when there is not, or the
    // line is longer than `max_bytes`.
    bool try_put_line(std::string_view line);
    // Waits until every line handed over is written and the thread has ended; throws
    // the target's failure when a write failed.
    void finish();
    bool threaded() const { return thread_.joinable(); }

private:
    class BesideSink;
    struct Entry {
        std::size_t start, size;  // where the line lies in bytes_
    };

    bool hand_over(std::string_view line);
    void join_beside();
    void write_loop();
    bool wait_for_lines(std::uint64_t written);
    void wait_for_room();
    void wait_until_written(std::uint64_t count, bool nap_only = false);
    void wake(std::condition_variable& sleeper);
    bool find_room(std::size_t size, std::size_t& at);
    bool room_for(std::size_t size, std::uint64_t written, std::size_t& at) const;
    bool write_alone(std::string_view line);
    void stop();

    LineTarget& target_;
    std::unique_ptr<char[]> bytes_;     // max_bytes of line text, used as a ring
    std::unique_ptr<Entry[]> entries_;  // max_lines entries, used as a ring
    std::size_t write_at_ = 0;          // where the next line's bytes go (caller's side)
    std::uint64_t seen_written_ = 0;    // written_ as the caller last read it
    std::uint64_t written_at_last_wait_ = ~std::uint64_t{0};  // written_ at the caller's last sleep

    // Each side's counter on a cache line of its own, so that the other side's
    // stores do not take it away at every line.
    alignas(64) std::atomic<std::uint64_t> handed_{0};   // lines handed over
    alignas(64) std::atomic<std::uint64_t> written_{0};  // lines written whole, told in steps
    alignas(64) std::atomic<std::uint64_t> wake_caller_at_{0};
    std::atomic<bool> writer_sleeps_{false}, caller_sleeps_{false};
    std::atomic<bool> failed_{false};
    bool stopping_ = false;  // guarded by mutex_

    std::mutex mutex_;  // only for the sleeps; never held around a write
    std::condition_variable writer_wake_, caller_wake_;
    std::thread thread_;

    std::exception_ptr job_fault_;  // what a job threw, other than a failed write
    std::thread beside_;            // the last job's thread; it waits for the one before
    std::deque<BlockEcho> echoes_;  // the echoes formed beside
};

}  // namespace natjoin
