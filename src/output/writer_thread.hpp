// Writes the output lines on a thread of their own, so that reading, joining and
// forming lines run beside the writes; a large echo is formed beside the caller too.
// Tested in tests/output/writer_thread_test.cpp and, through the whole tool, by
// tests/natjoin/sweeps.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

#include "core/block_echo.hpp"
#include "core/line_sink.hpp"
#include "core/line_target.hpp"
#include "core/run_control.hpp"

namespace natjoin {

// A bounded queue of complete lines and the one thread that writes them in order.
// At most `max_lines` lines and `max_bytes` bytes wait at any moment; a longer line
// is written alone, once every line before it is out. When no thread can be had,
// or the process may run on one CPU only, every line is written on the caller's thread.
class WriterThread final : public LineSink {
public:
    static constexpr std::size_t max_lines = 4096;
    static constexpr std::size_t max_bytes = std::size_t{16} << 20;
    // An echo of fewer lines is formed at once: a thread would cost more than it saves.
    static constexpr std::size_t echo_beside_from = 1024;

    // `control`, when given, hears that the run waits while the caller's thread naps
    // on a full queue.
    explicit WriterThread(LineTarget& target, RunControl* control = nullptr);
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;
    ~WriterThread();

    // Hands `line` over, waiting while the queue is full. Throws the target's failure
    // once a write has failed, and then drops the line.
    void put_line(std::string_view line) override;
    // Forms a large echo on a thread of its own, beside the caller; what it throws
    // other than a failed write is thrown by the next put_line or by finish().
    void put_echo(BlockEcho&& echo) override;
    bool forms_beside(const BlockEcho& echo) const override {
        return threaded() && echo.line_count() >= echo_beside_from;
    }
    // Waits until every line handed over is written and the threads have ended;
    // throws the target's failure when a write failed, and RunStopped when a stop
    // signal came first.
    void finish();
    // After a stop signal: ends the echoes and lets the writer end after the line it
    // is writing. False, with the writer left as it is, when the target may block and
    // that line is not out by the end of stop_grace (system/signals.hpp): the writer
    // may then wait for its reader for ever, and the process must end at once.
    bool end_on_stop();
    bool threaded() const { return thread_.joinable(); }

private:
    struct Entry {
        std::size_t start, size;  // where the line lies in bytes_
    };
    // An echo formed beside; its thread first waits for the one before.
    struct Beside {
        explicit Beside(BlockEcho&& e) : echo(std::move(e)) {}
        BlockEcho echo;
        std::thread thread;
        bool cut = false;  // ended by a stop before its last line: no later echo may follow
    };
    class EchoSink;

    // `caller` is true on the caller's thread, false on an echo's.
    bool hand_over(std::string_view line, bool caller);
    bool find_room(std::size_t size, std::size_t& at);
    bool room_for(std::size_t size, std::uint64_t written, std::size_t& at) const;
    template <typename Ready>
    bool nap_until(Ready ready, bool caller);
    bool write_alone(std::string_view line, bool caller);
    void wake_writer();
    void write_loop();
    void prefetch_after(std::uint64_t written, std::uint64_t handed) const;
    bool sleep_until_handed(std::uint64_t written);
    void form_echo(Beside& beside, Beside* before);
    void join_echoes();
    void end_echoes();
    void stop();

    LineTarget& target_;
    RunControl* control_;
    std::unique_ptr<char[]> bytes_;     // max_bytes of line text, used as a ring
    std::unique_ptr<Entry[]> entries_;  // max_lines entries, used as a ring
    // The producer's side: the caller's thread, or the echo's thread while one runs.
    std::size_t write_at_ = 0;        // where the next line's bytes go
    std::uint64_t seen_written_ = 0;  // written_ as the producer last read it

    // Each side's counter on a cache line of its own, so that the other side's
    // stores do not take it away at every line.
    alignas(64) std::atomic<std::uint64_t> handed_{0};   // lines handed over
    alignas(64) std::atomic<std::uint64_t> written_{0};  // lines written whole, told in steps
    // 1 while the writer sleeps, or is about to; the word its futex sleeps on.
    alignas(64) std::atomic<std::uint32_t> writer_sleeps_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> abandon_{false};  // the writer ends after the line in flight
    std::atomic<bool> failed_{false};
    std::atomic<bool> writer_ended_{false};  // the writer's loop has returned
    std::thread thread_;

    std::deque<Beside> besides_;     // the echoes not yet waited for, oldest first
    std::exception_ptr echo_fault_;  // what an echo threw, other than a failed write
};

}  // namespace natjoin
