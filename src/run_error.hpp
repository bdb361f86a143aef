// The one way a run fails: a message for standard output and the exit status.
// Raised where the fault is found; turned into output by run_command (command.cpp).
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace natjoin
