// Reading the input whole: a regular file comes in pieces of RunControl::tick_bytes,
// each ticked, so that a stop is seen within a piece in an input of any size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/run_control.hpp"
#include "system/input_file.hpp"
#include "temp_folder.hpp"

namespace natjoin {
namespace {

// Counts the ticks and the bytes ticked; throws Stopped at tick number `stop_at`
// (never when 0), as the tool's control throws a stop signal.
class CountingControl final : public RunControl {
public:
    struct Stopped {};
    explicit CountingControl(std::size_t stop_at = 0) : stop_at_(stop_at) {}
    void tick(std::size_t n) override {
        counted += n;
        if (++ticks == stop_at_) throw Stopped{};
    }
    void waiting() override {}
    bool wants_total() const override { return false; }
    void expect(std::size_t) override {}
    std::uint64_t memory_available() override { return std::uint64_t{1} << 40; }

    std::size_t ticks = 0, counted = 0;

private:
    std::size_t stop_at_;
};

TEST(InputFile, RegularFileIsReadWholeInTickedPieces) {
    const testing_views::TempFolder folder("input_file_test");
    const std::string path = (folder.path() / "in.txt").string();
    std::string text(8 * RunControl::tick_bytes + 5, 'x');
    for (std::size_t i = 0; i < text.size(); i += 4097) text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << text;

    InputFile whole("natjoin", path);
    CountingControl control;
    EXPECT_EQ(*whole.read_whole(control), text);
    EXPECT_GE(control.ticks, 9u);
    EXPECT_EQ(control.counted, text.size());

    InputFile stopped("natjoin", path);
    CountingControl stop_at_second(2);
    EXPECT_THROW(stopped.read_whole(stop_at_second), CountingControl::Stopped);
    EXPECT_EQ(stop_at_second.counted, 2 * RunControl::tick_bytes);
}

}  // namespace
}  // namespace natjoin
