// What a run hands to every long loop: one road for the stop, the progress count and
// the memory that may still be taken. The progress line (output/progress.hpp) is the
// tool's; tests/core/join_test.cpp has one that stops after a given number of ticks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace natjoin {

class RunControl {
public:
    // A loop ticks at least this often: every tick_items of its items, or every
    // tick_bytes of the text it reads, whichever comes first.
    static constexpr std::size_t tick_items = 4096;
    static constexpr std::size_t tick_bytes = std::size_t{1} << 20;

    // `n` more items of the current step's count are done. With n of 0, a loop whose
    // items the step does not count says that tick_items or tick_bytes of its work
    // went by. The control looks at the stop at every tick(0) and once tick_items
    // items have been counted; a stop is thrown from here, and the loop unwinds.
    virtual void tick(std::size_t n = 0) = 0;
    // The step waits for something outside the run (input not yet come, output not yet
    // taken) and says so about once a second while it does, so that a display can
    // show the time going by. Throws nothing.
    virtual void waiting() = 0;
    // Whether anybody looks at the count: when false, no step needs its total first.
    virtual bool wants_total() const = 0;
    // The current step ends after `total` items, counted from now.
    virtual void expect(std::size_t total) = 0;
    // The bytes that the process may still take before it reaches the least of its
    // limits; asked before a large allocation.
    virtual std::uint64_t memory_available() = 0;

protected:
    ~RunControl() = default;
};

// Ticks a control for a loop that counts its items and text bytes itself: `item`
// costs a few instructions, and the control hears of it every tick_items items or
// tick_bytes bytes. A null control hears nothing.
class Ticker {
public:
    explicit Ticker(RunControl* control) : control_(control) {}
    void item(std::size_t bytes = 0) {
        bytes_ += bytes;
        if (++items_ == RunControl::tick_items || bytes_ >= RunControl::tick_bytes) fire();
    }

private:
    void fire() {
        items_ = 0;
        bytes_ = 0;
        if (control_) control_->tick();
    }
    RunControl* control_;
    std::size_t items_ = 0, bytes_ = 0;
};

}  // namespace natjoin
