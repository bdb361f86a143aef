// What the core tells about a long step while it runs, for a progress display; the
// output layer's progress line is the one that the tool uses.
#pragma once

#include <cstddef>

namespace natjoin {

class StepTally {
public:
    // Whether anybody looks: when false, no step needs its total before its items.
    virtual bool wants_total() const = 0;
    // The current step ends after `total` items, counted from now.
    virtual void expect(std::size_t total) = 0;
    // `n` more items of the current step are done.
    virtual void add(std::size_t n) = 0;
    // The step waits for something outside the run (input that has not come yet) and
    // says so about once a second while it does, counting nothing, so that a display
    // can show the time going by.
    virtual void waiting() = 0;

protected:
    ~StepTally() = default;
};

}  // namespace natjoin
