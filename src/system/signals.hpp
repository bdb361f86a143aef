// How both commands meet signals. Tested by tests/file_faults.sh and tests/sql/usage.sh.
#pragma once

namespace natjoin {

// A file-size limit (ulimit -f) then makes a write fail with EFBIG, which is reported
// as any failed write, instead of killing the process in the middle of a line.
void ignore_file_size_signal();

}  // namespace natjoin
