// sched_getaffinity(2), unshare(2) and the pthread cancellation settings behind the
// writer thread's set-up; why the writer wants each is told in output/writer_thread.cpp.
#include "system/thread_setup.hpp"

#include <pthread.h>
#include <sched.h>

namespace natjoin {

bool may_run_on_several_cpus() noexcept {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

bool own_descriptor_table() noexcept { return ::unshare(CLONE_FILES) == 0; }

// Off and of the asynchronous type: a write is then no cancellation point that the C
// library brackets with two atomic updates of the thread's state.
void without_cancellation() noexcept {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
}

}  // namespace natjoin
