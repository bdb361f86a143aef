// The command line: arguments, the two files, and the mapping from a failure to
// its message and exit status. Tested end to end by tests/cases and tests/natjoin/file_faults.sh.
#pragma once

#include <ostream>

#include "natjoin/evaluate.hpp"

namespace natjoin {

// Runs `natjoin INPUT OUTPUT`; messages go to `console`. Returns the exit status.
int run_command(int argc, const char* const argv[], std::ostream& console,
                const RunSettings& settings = {});

}  // namespace natjoin
