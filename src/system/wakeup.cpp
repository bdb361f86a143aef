// futex(2) behind the writer's sleep. The kernel compares the word with the value
// and queues the sleeper in one step, so a change made before the sleep is never
// missed.
#include "system/wakeup.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace natjoin {

void sleep_while(const void* word, std::uint32_t value) noexcept {
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_sleeper(const void* word) noexcept {
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace natjoin
