// Standard error as the screen of the progress line: whether it is a terminal of
// its own (neither the input nor the output), its width, and the writes to it.
// The only POSIX terminal calls of the tool. Tested by tests/natjoin/progress_pty.py.
#pragma once

#include <cstddef>
#include <string_view>

namespace natjoin {

// Where the progress line is drawn: the terminal (below), or a test's stand-in.
class ProgressScreen {
public:
    // The screen's width in columns; 0 when unknown.
    virtual std::size_t width() = 0;
    virtual void show(std::string_view bytes) = 0;

protected:
    ~ProgressScreen() = default;
};

// True when standard error is a terminal that is neither the file at `input_path`
// nor the one at `output_path` (same device and inode, or the same terminal device).
bool stderr_is_own_terminal(const char* input_path, const char* output_path);

class StderrTerminal final : public ProgressScreen {
public:
    std::size_t width() override;
    // Writes nothing while the run is not the terminal's foreground job, and stops
    // for good at the first failed write.
    void show(std::string_view bytes) override;

private:
    bool broken_ = false;
};

}  // namespace natjoin
