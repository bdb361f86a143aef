// Standard error as the screen of the progress line: whether it is a terminal of
// its own (neither the input nor the output), its width, and the writes to it, which
// never block the run.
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
    StderrTerminal() = default;
    StderrTerminal(const StderrTerminal&) = delete;
    StderrTerminal& operator=(const StderrTerminal&) = delete;
    ~StderrTerminal();

    std::size_t width() override;
    // Never waits for the terminal (one stopped with Ctrl-S takes nothing): `bytes`
    // go out as far as the terminal takes them now. A draw that finds nothing taken
    // is skipped; the rest of one that went out in part is sent first at the next
    // draw, which is skipped unless that rest goes out whole, so that no half line
    // stays without being finished. Writes nothing while the run is not the
    // terminal's foreground job, and stops for good at the first failed write.
    void show(std::string_view bytes) override;

private:
    void open_own();
    std::size_t send(std::string_view bytes);

    int fd_ = -1;  // a description of the terminal's own, or -1 before the first draw
    bool own_ = false, broken_ = false;
    char rest_[512];  // what a draw left unsent (a progress line is shorter)
    std::size_t rest_size_ = 0;
};

}  // namespace natjoin
