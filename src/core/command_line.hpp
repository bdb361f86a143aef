// What both commands answer to -h, --help and --version. Tested by tests/natjoin/file_faults.sh
// and tests/sql/usage.sh.
#pragma once

#include <ostream>
#include <string_view>

namespace natjoin {

struct CommandHelp {
    std::string_view program;      // "natjoin"
    std::string_view usage;        // the one-line usage text
    std::string_view description;  // what the command does, after the usage line
    std::string_view options;      // one line per option
    std::string_view version;
    std::string_view copyright;  // "YEAR HOLDER"
};

// When `option` is -h, --help or --version, prints the answer on `console` and returns
// true.
inline bool print_help_or_version(std::string_view option, const CommandHelp& help,
                                  std::ostream& console) {
    if (option == "-h" || option == "--help")
        console << help.usage << '\n'
                << help.description << "\n\nOptions:\n"
                << help.options << "\nThe manual page " << help.program << "(1) tells more.\n"
                << std::flush;
    else if (option == "--version")
        console << help.program << ' ' << help.version << "\nCopyright (c) " << help.copyright
                << "\nLicence: MIT. This is free software: you may use, copy, change and share"
                   " it;\nit comes with NO WARRANTY, to the extent permitted by law.\n"
                << std::flush;
    else
        return false;
    return true;
}

// When the first argument is -h, --help or --version, whatever follows it, prints the
// answer on `console` and returns true: a slip such as `natjoin --help keep.txt` then
// touches no file.
inline bool print_help_or_version(int argc, const char* const argv[], const CommandHelp& help,
                                  std::ostream& console) {
    return print_help_or_version(argc > 1 ? argv[1] : "", help, console);
}

}  // namespace natjoin
