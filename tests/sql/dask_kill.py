"""Kills (SIGKILL) a worker of the Dask cluster at ADDRESS once it holds data of a run
in progress, and prints the worker's address. Used by tests/sql/run.sh, also where
each worker is a host of its own: those are network namespaces of this machine only,
so the pid that the worker reports is one here.

    python3 dask_kill.py ADDRESS
"""
import os
import signal
import sys
import time

import distributed


def main():
    client = distributed.Client(sys.argv[1], timeout=30)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        holding = [worker for worker, keys in client.has_what().items() if keys]
        if holding:
            victim = holding[0]
            pid = client.run(os.getpid, workers=[victim])[victim]
            os.kill(pid, signal.SIGKILL)
            print(victim)
            return 0
        time.sleep(0.05)
    print("dask_kill.py: no worker held data within 120 s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
