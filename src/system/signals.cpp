// sigaction(2), pthread_sigmask(3), clock_gettime(2) and raise(3). The handler saves
// and restores errno and touches nothing but lock-free atomics and async-signal-safe
// calls, so it is safe whatever it interrupts.
#include "system/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace natjoin {
namespace {

constexpr int stop_signals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU,
};

std::atomic<int> received{0};           // the first stop signal
std::atomic<int> second_received{0};    // a later one
std::atomic<std::int64_t> first_at{0};  // when the first came: CLOCK_MONOTONIC, in ns
std::atomic<int> waits{0};              // SecondStopWaits alive
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(sizeof(sigset_t) <= 128);

std::int64_t monotonic_ns() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The default action, when the handler returns: the signal is blocked while it runs.
void end_when_handled(int signal) noexcept {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A second stop signal ends the process here unless some work must end first; then
// the last SecondStopWaits ends it. Each side stores its own word before it reads the
// other's (sequentially consistent), so at least one of the two sees the other.
void on_stop_signal(int signal) {
    const int saved = errno;
    int none = 0;
    if (received.compare_exchange_strong(none, signal)) {
        first_at.store(monotonic_ns());
    } else {
        second_received.store(signal);
        if (waits.load() == 0) end_when_handled(signal);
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

std::chrono::nanoseconds stop_grace_left() noexcept {
    if (stop_signal() == 0) return stop_grace;
    const std::int64_t passed = monotonic_ns() - first_at.load();
    const std::int64_t left = std::chrono::nanoseconds(stop_grace).count() - passed;
    return std::chrono::nanoseconds(left > 0 ? left : 0);
}

SecondStopWaits::SecondStopWaits() noexcept { waits.fetch_add(1); }

SecondStopWaits::~SecondStopWaits() {
    if (waits.fetch_sub(1) == 1)
        if (const int signal = second_received.load()) end_as_signal(signal);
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
