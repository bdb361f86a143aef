// How both commands meet signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT stop a run:
// the run notices the stop where it waits or loops, ends tidily (whole lines, no
// staging folder left) and then ends as that signal would. A second one ends it at
// once. Tested by tests/natjoin/signals.py, tests/natjoin/file_faults.sh and tests/sql/usage.sh.
#pragma once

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
// middle of a line. SIGPIPE keeps its default.
void install_signal_handling();

// The stop signal that came, or 0. Safe to call from any thread, at any time.
int stop_signal() noexcept;
// Throws RunStopped when a stop signal came.
void throw_if_stopped();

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
