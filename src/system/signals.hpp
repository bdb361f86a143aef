// How both commands meet signals. SIGINT, SIGTERM, SIGHUP, SIGQUIT and the other
// signals whose default action ends the process quietly (SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT, SIGXCPU) stop a run: the run notices
// the stop where it waits or loops, ends tidily (whole lines, no staging folder left)
// and then ends as that signal would. A second one ends it at once, or right after
// the work that a SecondStopWaits guards. Tested by tests/natjoin/signals.py,
// tests/natjoin/file_faults.sh and tests/sql/cleanup.py.
#pragma once

#include <chrono>

namespace natjoin {

// A run stopped by a signal, thrown where the stop is noticed. The command that catches
// it ends with end_as_signal(signal) once everything above has been tidied up.
struct RunStopped {
    int signal;
};

// Handles each stop signal whose disposition is the default at this moment (one that
// arrives ignored, under nohup or in a background job of a script, stays ignored),
// without restarting the system call it interrupts. Ignores SIGXFSZ, so that a
// file-size limit makes a write fail with EFBIG instead of killing the process in the
// middle of a line. SIGPIPE and the fault signals keep their default.
void install_signal_handling();

// The stop signal that came first, or 0. Safe to call from any thread, at any time.
int stop_signal() noexcept;
// Throws RunStopped when a stop signal came.
void throw_if_stopped();

// A line in flight to a pipe, a FIFO or a terminal may take this long after the first
// stop signal to go out; then the run ends with it cut.
constexpr std::chrono::milliseconds stop_grace{400};
// What is left of stop_grace after the first stop signal (zero once it has gone by,
// the whole of it before any signal).
std::chrono::nanoseconds stop_grace_left() noexcept;

// While one lives (on any thread), a second stop signal does not end the process at
// once: the last one to go ends it, right after the work that it guards (the output
// file, a regular one, until the run has let go of it; a staging folder until it is
// removed). The run, ending already since the first signal, lets go of them soon;
// nothing is asked of it at each line.
class SecondStopWaits {
public:
    SecondStopWaits() noexcept;
    ~SecondStopWaits();
    SecondStopWaits(const SecondStopWaits&) = delete;
    SecondStopWaits& operator=(const SecondStopWaits&) = delete;
};

// Ends the process as `signal` would, with its default action.
[[noreturn]] void end_as_signal(int signal);

// Blocks the stop signals in the calling thread while it lives, so that a thread made
// meanwhile starts with them blocked and they reach the run's own thread.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    unsigned char saved_[128];  // the caller's signal mask (a sigset_t)
};

}  // namespace natjoin
