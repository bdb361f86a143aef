// The echoes formed beside the caller. Only one thread hands lines to the writer at a
// time: each echo's thread joins the one before it, and the caller's thread joins the
// last before it hands over a line of its own.
#include "output/echo_threads.hpp"

#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "core/run_control.hpp"
#include "system/signals.hpp"

namespace natjoin {

void EchoThreads::put_line(std::string_view line) {
    if (!besides_.empty()) end_echoes();
    writer_.put_line(line);
}

// The sink of an echo's thread: a failed write ends the echo, and the caller's thread
// reports it, since it builds the message. A stop signal ends it too, looked for as
// often as the run's own loops look (core/run_control.hpp), since the caller waits for
// the echo before it ends.
class EchoThreads::EchoSink final : public LineSink {
public:
    struct Stopped {};
    explicit EchoSink(WriterThread& writer) : writer_(writer) {}
    void put_line(std::string_view line) override {
        if (!writer_.put_line_beside(line)) throw Stopped{};
        bytes_ += line.size();
        if (++lines_ < RunControl::tick_items && bytes_ < RunControl::tick_bytes) return;
        lines_ = bytes_ = 0;
        if (stop_signal() != 0) throw Stopped{};
    }

private:
    WriterThread& writer_;
    std::size_t lines_ = 0, bytes_ = 0;
};

bool EchoThreads::hold_back() {
    if (!besides_.empty()) {
        {
            const std::lock_guard lock(ended_mutex_);
            if (!besides_.back().ended) return false;
        }
        end_echoes();
    }
    return writer_.hold_back();
}

// The echo's thread is made at once and waits for the echo before it, not the caller:
// the caller goes on with its work while that echo ends, and the new one starts the
// moment it does (a thread made only then may wait milliseconds for a CPU while the
// writer has nothing to write). The deque keeps each echo and thread where it is.
void EchoThreads::put_echo(BlockEcho&& echo) {
    if (!forms_beside(echo)) {
        echo.write(*this);
        return;
    }
    try {
        Beside& beside = besides_.emplace_back(std::move(echo));
        Beside* before = besides_.size() > 1 ? &besides_[besides_.size() - 2] : nullptr;
        try {
            const StopSignalsBlocked blocked;  // the run's own thread takes them
            beside.thread = std::thread([this, &beside, before] { form_echo(beside, before); });
            return;
        } catch (...) {
            echo = std::move(beside.echo);
            besides_.pop_back();
            throw;
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
    echo.write(*this);  // no thread: here, once the echoes before it have ended
}

// A later echo is skipped once an earlier one has thrown or was cut short, by a stop
// or a failed write: its lines would follow a block whose echo ended short.
void EchoThreads::form_echo(Beside& beside, Beside* before) {
    if (before != nullptr) before->thread.join();
    if (echo_fault_ || (before != nullptr && before->cut)) {
        beside.cut = true;
    } else {
        EchoSink sink(writer_);
        try {
            beside.echo.write(sink);
        } catch (const EchoSink::Stopped&) {
            beside.cut = true;
        } catch (...) {
            echo_fault_ = std::current_exception();
        }
    }
    const std::lock_guard lock(ended_mutex_);
    beside.ended = true;
    echo_ended_.notify_one();
}

// The caller's thread waits for the last echo a part of a second at a time, telling
// the control at each, so that the progress line goes on being redrawn meanwhile.
void EchoThreads::wait_for_last_echo() {
    constexpr std::chrono::milliseconds part{250};
    std::unique_lock lock(ended_mutex_);
    const Beside& last = besides_.back();
    while (!echo_ended_.wait_for(lock, part, [&] { return last.ended; })) {
        if (!control_) continue;
        lock.unlock();
        control_->waiting();
        lock.lock();
    }
}

// Each echo's thread has joined the one before it.
void EchoThreads::join_echoes() {
    if (besides_.empty()) return;
    wait_for_last_echo();
    besides_.back().thread.join();
    besides_.clear();
}

// What an echo threw comes after every line handed over before it, so a failed write
// of one of those is the fault to report: the writer's finish() throws it first.
void EchoThreads::end_echoes() {
    join_echoes();
    throw_if_stopped();  // the echo may have ended early: no later line may follow it
    if (!echo_fault_) return;
    const std::exception_ptr fault = std::exchange(echo_fault_, nullptr);
    writer_.finish();
    std::rethrow_exception(fault);
}

void EchoThreads::finish() {
    join_echoes();
    writer_.finish();
    if (echo_fault_) std::rethrow_exception(std::exchange(echo_fault_, nullptr));
}

bool EchoThreads::end_on_stop() {
    join_echoes();
    return writer_.end_on_stop();
}

}  // namespace natjoin
