// The sink a run writes to: lines go to the writer thread, and a large echo is formed
// on a thread of its own beside the caller, one producer handing lines over at a time.
// Tested in tests/output/writer_thread_test.cpp and, through the whole tool, by
// tests/natjoin/sweeps.cpp and tests/natjoin/signals.py.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/block_echo.hpp"
#include "core/line_sink.hpp"
#include "core/run_control.hpp"
#include "output/writer_thread.hpp"

namespace natjoin {

// Hands lines and echoes over to `writer` in the order given. The caller's thread and
// each echo's thread take turns: an echo's thread starts once the echo before it has
// ended, and the caller's next line waits for the last echo.
class EchoThreads final : public LineSink {
public:
    // An echo of fewer lines is formed at once: a thread would cost more than it saves.
    static constexpr std::size_t beside_from = 1024;

    // `control`, when given, hears that the run waits while the caller's thread waits
    // for an echo to end.
    explicit EchoThreads(WriterThread& writer, RunControl* control = nullptr)
        : writer_(writer), control_(control) {}
    EchoThreads(const EchoThreads&) = delete;
    EchoThreads& operator=(const EchoThreads&) = delete;
    ~EchoThreads() { join_echoes(); }

    // Hands `line` over once every echo before it has ended; throws what an echo
    // threw, or the writer's failure (WriterThread::put_line).
    void put_line(std::string_view line) override;
    // Forms a large echo on a thread of its own, beside the caller; what it throws
    // other than a failed write is thrown by the next put_line or by finish().
    void put_echo(BlockEcho&& echo) override;
    bool forms_beside(const BlockEcho& echo) const override {
        return writer_.threaded() && echo.line_count() >= beside_from;
    }
    // A line is offered to the writer only while no echo is formed beside.
    bool offer_line(std::string_view line) override {
        return besides_.empty() && writer_.offer_line(line);
    }
    // Lines are held back only once every echo before has ended (waited for here when
    // it has), so that none of its lines can come after the hold.
    bool hold_back() override;
    void keep() override { writer_.keep(); }
    // Waits for the echoes, then for the writer (WriterThread::finish); then throws
    // what an echo threw, if anything.
    void finish();
    // After a stop signal: waits for the echoes, which end early, then ends the writer
    // (WriterThread::end_on_stop, whose answer it gives).
    bool end_on_stop();

private:
    // An echo formed beside; its thread first waits for the one before.
    struct Beside {
        explicit Beside(BlockEcho&& e) : echo(std::move(e)) {}
        BlockEcho echo;
        std::thread thread;
        bool cut = false;    // ended by a stop before its last line: no later echo may follow
        bool ended = false;  // its thread has nothing left to do; under ended_mutex_
    };
    class EchoSink;

    void form_echo(Beside& beside, Beside* before);
    void wait_for_last_echo();
    void join_echoes();
    void end_echoes();

    WriterThread& writer_;
    RunControl* control_;
    std::deque<Beside> besides_;     // the echoes not yet waited for, oldest first
    std::exception_ptr echo_fault_;  // what an echo threw, other than a failed write
    std::mutex ended_mutex_;
    std::condition_variable echo_ended_;
};

}  // namespace natjoin
