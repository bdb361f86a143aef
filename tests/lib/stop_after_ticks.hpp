// A run control that counts the ticks and the items they count, and stops the loop
// that ticks it by throwing at a given tick, as the tool's control throws a stop
// signal. Used by tests/core/join_test.cpp and tests/system/input_file_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/run_control.hpp"

namespace natjoin::testing_hooks {

class StopAfterTicks final : public RunControl {
public:
    struct Stopped {};
    // Throws Stopped at tick number `stop_at` (never when 0).
    explicit StopAfterTicks(std::size_t stop_at, bool wants_total = false)
        : stop_at_(stop_at), wants_total_(wants_total) {}
    void tick(std::size_t n) override {
        counted += n;
        if (++ticks == stop_at_) throw Stopped{};
    }
    void waiting() override {}
    bool wants_total() const override { return wants_total_; }
    void expect(std::size_t) override {}
    std::uint64_t memory_available() override { return std::uint64_t{1} << 40; }

    std::size_t ticks = 0, counted = 0;

private:
    std::size_t stop_at_;
    bool wants_total_;
};

}  // namespace natjoin::testing_hooks
