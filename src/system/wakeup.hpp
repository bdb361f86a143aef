// The writer thread's sleep: a futex on a 32-bit word that the threads change
// atomically, so that a sleep costs no descriptor, no lock and no write(2). Used by
// output/writer_thread.cpp and tested through tests/output/writer_thread_test.cpp.
#pragma once

#include <cstdint>

namespace natjoin {

// Sleeps while the 32-bit word at `word` holds `value`: returns at once when it does
// not, and may return early (on a signal, or woken for an earlier sleep), so the
// caller looks at the word again.
void sleep_while(const void* word, std::uint32_t value) noexcept;
// Wakes a thread that sleeps on `word`, if one does.
void wake_sleeper(const void* word) noexcept;

}  // namespace natjoin
