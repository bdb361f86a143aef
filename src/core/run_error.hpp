// The one way a run fails: a message for standard output and the exit status.
// Raised where the fault is found; turned into output by `report_failures`, which
// both commands' run functions (natjoin/command.cpp, sql/command.cpp) go through.
#pragma once

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace natjoin {

enum ExitStatus : int { exit_ok = 0, exit_bad_input = 1, exit_file_fault = 2 };

class RunError : public std::runtime_error {
public:
    RunError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

inline int out_of_memory(std::ostream& console, std::string_view program) {
    console << program << ": out of memory\n" << std::flush;
    return exit_bad_input;
}

// Returns what `run` returns, or turns its failure into the one console line and the
// exit status: a RunError's message, or "PROGRAM: out of memory".
template <typename Run>
int report_failures(std::ostream& console, std::string_view program, Run&& run) {
    try {
        return run();
    } catch (const RunError& error) {
        console << error.what() << '\n' << std::flush;
        return error.status();
    } catch (const std::bad_alloc&) {
        return out_of_memory(console, program);
    } catch (const std::length_error&) {
        return out_of_memory(console, program);
    }
}

}  // namespace natjoin
