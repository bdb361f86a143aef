// sigaction(2) for the signals that the commands handle or ignore.
#include "system/signals.hpp"

#include <signal.h>

namespace natjoin {

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace natjoin
