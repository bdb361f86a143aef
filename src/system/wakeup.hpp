// The writer thread's sleep, which another thread ends with a post: an eventfd, so
// that neither side takes a lock to sleep or to wake. Used by output/writer_thread.cpp
// and tested through tests/writer_thread_test.cpp.
#pragma once

namespace natjoin {

class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();

    // False when no descriptor can be had for it.
    bool open() noexcept;
    // Ends the wait that is under way or, when none is, the next one.
    void post() noexcept;
    // Returns once a post has been made since the last wait returned, taking it.
    void wait() noexcept;

private:
    int fd_ = -1;
};

}  // namespace natjoin
