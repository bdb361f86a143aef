// What both commands answer to -h, --help and --version. Tested by tests/file_faults.sh
// and tests/sql/usage.sh.
#pragma once

#include <ostream>
#include <string_view>

namespace natjoin {

struct CommandHelp {
    std::string_view program;      // "natjoin"
    std::string_view usage;        // the one-line usage text
    std::string_view description;  // the lines that --help adds to it
    std::string_view version;
};

// When the command line is `-h`, `--help` or `--version` alone, prints the answer on
// `console` and returns true.
inline bool print_help_or_version(int argc, const char* const argv[], const CommandHelp& help,
                                  std::ostream& console) {
    const std::string_view first = argc == 2 ? argv[1] : "";
    if (first == "-h" || first == "--help")
        console << help.usage << '\n' << help.description << '\n' << std::flush;
    else if (first == "--version")
        console << help.program << ' ' << help.version << '\n' << std::flush;
    else
        return false;
    return true;
}

}  // namespace natjoin
