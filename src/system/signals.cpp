// sigaction(2), pthread_sigmask(3) and raise(3). The handler saves and restores errno
// and touches nothing but a lock-free atomic, so it is safe whatever it interrupts.
#include "system/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace natjoin {
namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(sizeof(sigset_t) <= 128);

void on_stop_signal(int signal) {
    const int saved = errno;
    // A second stop signal: its default action, when the handler returns.
    if (received.exchange(signal) != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stop_signals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void install_signal_handling() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    stop.sa_mask = stop_set();  // one handler at a time
    stop.sa_flags = 0;          // no SA_RESTART: a blocked read or write returns EINTR
    for (int signal : stop_signals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            ::sigaction(signal, &stop, nullptr);
    }
}

int stop_signal() noexcept { return received.load(std::memory_order_relaxed); }

void throw_if_stopped() {
    if (const int signal = stop_signal()) throw RunStopped{signal};
}

void end_as_signal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // A signal whose default action does not end the process (none of the stop
    // signals) would come back here.
    ::_exit(128 + signal);
}

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stop_set();
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &set, &saved);
    std::memcpy(saved_, &saved, sizeof saved);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    sigset_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace natjoin
