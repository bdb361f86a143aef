// The command line of natjoin-sql: options, the input and the target folder, and the
// mapping from a failure to its message and exit status. Tested by tests/sql/usage.sh.
#pragma once

#include <ostream>

namespace natjoin {

// Runs `natjoin-sql [--engine NAME] INPUT DIR`; messages go to `console`. Returns the
// exit status.
int run_sql_command(int argc, const char* const argv[], std::ostream& console);

}  // namespace natjoin
