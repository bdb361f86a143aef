// Writes the output lines on a thread of their own, so that reading, joining and
// forming lines run beside the writes. Tested in tests/output/writer_thread_test.cpp
// and, through the whole tool, by tests/natjoin/sweeps.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/line_sink.hpp"
#include "core/line_target.hpp"
#include "core/run_control.hpp"

namespace natjoin {

// A bounded queue of complete lines and the one thread that writes them in order.
// At most `max_lines` lines and `max_bytes` bytes wait at any moment; a longer line
// is written alone, once every line before it is out. When no thread can be had,
// or the process may run on one CPU only, every line is written on the caller's thread.
// One thread at a time hands lines over (output/echo_threads.hpp sees to it).
class WriterThread final : public LineSink {
public:
    static constexpr std::size_t max_lines = 4096;
    static constexpr std::size_t max_bytes = std::size_t{16} << 20;

    // `control`, when given, hears that the run waits while the caller's thread naps
    // on a full queue, or, with no writer thread, while a write waits for its reader.
    explicit WriterThread(LineTarget& target, RunControl* control = nullptr);
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;
    ~WriterThread();

    // Hands `line` over, waiting while the queue is full. Throws the target's failure
    // once a write has failed, and then drops the line.
    void put_line(std::string_view line) override;
    // Hands `line` over from a thread that produces in the caller's stead: as put_line,
    // but false instead of a throw once a write has failed or a stop signal came, and
    // the control hears nothing. Allocates nothing.
    bool put_line_beside(std::string_view line) { return hand_over(line, false); }
    // Hands `line` over when the queue has room for it now; never with no writer thread.
    bool offer_line(std::string_view line) override;
    // Lines are held back where there is a writer thread (only then are lines offered)
    // and the target can take them back; finish() takes back those not kept.
    bool hold_back() override;
    void keep() override { held_from_.reset(); }
    // Waits until every line handed over is written and the thread has ended, then
    // takes back the lines held back and not kept; throws the target's failure when
    // a write or the taking back failed, and RunStopped when a stop signal came first.
    void finish();
    // After a stop signal: lets the writer end after the line it is writing. False,
    // with the writer left as it is, when the target may block and that line is not
    // out by the end of stop_grace (system/signals.hpp): the writer may then wait for
    // its reader for ever, and the process must end at once.
    bool end_on_stop();
    bool threaded() const { return thread_.joinable(); }

private:
    struct Entry {
        std::size_t start, size;  // where the line lies in bytes_
    };
    bool start_writer();
    // `caller` is true on the caller's thread, false on the thread producing beside it.
    bool hand_over(std::string_view line, bool caller);
    void place(std::string_view line, std::size_t at);
    bool write_here(std::string_view line);
    bool find_room(std::size_t size, std::size_t& at);
    bool room_for(std::size_t size, std::uint64_t written, std::size_t& at) const;
    template <typename Ready>
    bool nap_until(Ready ready, bool caller);
    bool write_alone(std::string_view line, bool caller);
    void wake_writer();
    void write_loop();
    void prefetch_after(std::uint64_t written, std::uint64_t handed) const;
    bool sleep_until_handed(std::uint64_t written);
    void stop();

    LineTarget& target_;
    RunControl* control_;
    std::unique_ptr<char[]> bytes_;     // max_bytes of line text, used as a ring
    std::unique_ptr<Entry[]> entries_;  // max_lines entries, used as a ring
    // The producer's side: the caller's thread, or the one producing in its stead.
    std::size_t write_at_ = 0;                // where the next line's bytes go
    std::uint64_t seen_written_ = 0;          // written_ as the producer last read it
    std::uint64_t bytes_handed_ = 0;          // of every line handed over
    std::optional<std::uint64_t> held_from_;  // bytes_handed_ at hold_back()

    // Each side's counter on a cache line of its own, so that the other side's
    // stores do not take it away at every line.
    alignas(64) std::atomic<std::uint64_t> handed_{0};   // lines handed over
    alignas(64) std::atomic<std::uint64_t> written_{0};  // lines written whole, told in steps
    // 1 while the writer sleeps, or is about to; the word its futex sleeps on.
    alignas(64) std::atomic<std::uint32_t> writer_sleeps_{0};
    // 1 once the writer has set up its descriptor table; the caller waits for it.
    std::atomic<std::uint32_t> set_up_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> abandon_{false};  // the writer ends after the line in flight
    std::atomic<bool> failed_{false};
    std::atomic<bool> writer_ended_{false};  // the writer's loop has returned
    std::thread thread_;
};

}  // namespace natjoin
