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

protected:
    ~StepTally() = default;
};

}  // namespace natjoin
