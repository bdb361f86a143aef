// Reading the input whole: a regular file comes in pieces of RunControl::tick_bytes,
// each ticked, so that a stop is seen within a piece in an input of any size.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "core/run_control.hpp"
#include "stop_after_ticks.hpp"
#include "system/input_file.hpp"
#include "temp_folder.hpp"

namespace natjoin {
namespace {

using testing_hooks::StopAfterTicks;

TEST(InputFile, RegularFileIsReadWholeInTickedPieces) {
    const testing_views::TempFolder folder("input_file_test");
    const std::string path = (folder.path() / "in.txt").string();
    std::string text(8 * RunControl::tick_bytes + 5, 'x');
    for (std::size_t i = 0; i < text.size(); i += 4097) text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << text;

    InputFile whole("natjoin", path);
    StopAfterTicks control(0);
    EXPECT_EQ(*whole.read_whole(control), text);
    EXPECT_GE(control.ticks, 9u);
    EXPECT_EQ(control.counted, text.size());

    InputFile stopped("natjoin", path);
    StopAfterTicks stop_at_second(2);
    EXPECT_THROW(stopped.read_whole(stop_at_second), StopAfterTicks::Stopped);
    EXPECT_EQ(stop_at_second.counted, 2 * RunControl::tick_bytes);
}

}  // namespace
}  // namespace natjoin
