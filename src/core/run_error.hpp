// The one way a run fails: a message for standard output and the exit status.
// Raised where the fault is found; turned into output by `report_failures`, which
// both commands' run functions (natjoin/command.cpp, sql/command.cpp) go through.
#pragma once

#include <cstdint>
#include <cstdio>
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

// "0.4 MB", "12 MB", "3.4 GB": the memory or input size that a message speaks of.
inline std::string bytes_text(std::uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / 1e6;
    if (mb < 10)
        std::snprintf(text, sizeof text, "%.1f MB", mb);
    else if (mb < 1000)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1000);
    return text;
}

// Memory ran out while `phase` ("reading the input") went over `bytes` of it: the
// message says so and points at the command that needs no memory for the tables.
inline RunError out_of_memory_while(std::string_view program, std::string_view phase,
                                    std::uint64_t bytes) {
    return RunError(exit_bad_input,
                    std::string(program) + ": out of memory while " + std::string(phase) + " (" +
                        bytes_text(bytes) +
                        "); natjoin-sql writes the tables and a script for an SQL engine, "
                        "which does not hold them in memory");
}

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
