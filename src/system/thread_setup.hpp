// What the writer thread asks of the system: whether the process may run on more than
// one CPU, a descriptor table of the thread's own, and no cancellation points in its
// writes. Used by output/writer_thread.cpp; tested through tests/output/writer_thread_test.cpp.
#pragma once

namespace natjoin {

// False when the calling thread may run on one CPU only; true when it cannot be told.
bool may_run_on_several_cpus() noexcept;
// Gives the calling thread a copy of the process's descriptor table, with the same
// numbers, that no other thread shares; false when it cannot.
bool own_descriptor_table() noexcept;
// Turns cancellation off for the calling thread, which nothing cancels.
void without_cancellation() noexcept;

}  // namespace natjoin
