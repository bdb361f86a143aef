#!/usr/bin/env python3
"""Where the time of the writes goes: natjoin against the floor, per write call.

    write_timing.py --natjoin BIN --floor BIN --lib LIB WORKLOAD ROWS
                    [--reps N] [--cpus LIST]

Generates the input (gen.py), then runs natjoin and the floor in pairs with LIB
(libnatjoin_write_timing.so, from write_timing.cpp) preloaded, and prints, for
the thread that writes the lines, the medians over the runs of: the mean time in
one write call, the mean and median time between two calls, the waits between
calls (longer than about 12 us) and their sum, the first call's moment, the time
from the end of the last call to the process's end, and the
whole run (wall). Build LIB with
  cmake --build bench/build --target natjoin_write_timing
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = ["call_ns", "gap_ns", "gap_median_ns", "waits", "wait_ms", "first_ms", "after_ms",
          "wall_ms"]


def timed_run(argv, lib, pin, log):
    """Runs argv with the timing library; returns the writing thread's figures."""
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, LD_PRELOAD=lib, NATJOIN_WRITE_TIMING=log)
    start = time.perf_counter()
    subprocess.run(pin + argv, env=env, check=True, stdout=subprocess.DEVNULL)
    wall_ms = (time.perf_counter() - start) * 1e3
    with open(log) as f:
        threads = [line.split() for line in f if line.startswith("calls ")]
    w = max(threads, key=lambda t: int(t[1]))  # the thread with the most calls
    # after_ms: from the end of the last call to the process's end, as the caller saw
    # it (with the start of the process before the library was loaded).
    return [float(w[3]), float(w[6]), float(w[7]), float(w[9]), float(w[10]), float(w[12]),
            wall_ms - float(w[17]), wall_ms]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--cpus", help="pin both programs alike with taskset, e.g. 0,1")
    ap.add_argument("workload")
    ap.add_argument("rows", type=int)
    a = ap.parse_args()
    pin = ["taskset", "-c", a.cpus] if a.cpus else []
    lib = os.path.abspath(a.lib)
    with tempfile.TemporaryDirectory(prefix="natjoin-write-timing.") as d:
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), a.workload, str(a.rows), d],
                       check=True)
        inp, ref, out = (os.path.join(d, n) for n in ("input.txt", "reference.txt", "out.txt"))
        subprocess.run([a.natjoin, inp, ref], check=True, stdout=subprocess.DEVNULL)
        log = os.path.join(d, "timing.log")
        runs = {"natjoin": [], "floor": []}
        for _ in range(a.reps):
            runs["natjoin"].append(timed_run([a.natjoin, inp, out], lib, pin, log))
            runs["floor"].append(timed_run([a.floor, inp, ref, out], lib, pin, log))
    print("%s %d rows, %d paired runs%s; medians over the runs"
          % (a.workload, a.rows, a.reps, ", cpus " + a.cpus if a.cpus else ""))
    print("%-8s " % "" + " ".join("%13s" % f for f in FIELDS))
    for name, rs in runs.items():
        print("%-8s " % name + " ".join("%13.1f" % statistics.median(r[i] for r in rs)
                                        for i in range(len(FIELDS))))
    wall = statistics.median(n[-1] / f[-1] for n, f in zip(runs["natjoin"], runs["floor"]))
    print("wall natjoin/floor (median of pairs): %.3f" % wall)


if __name__ == "__main__":
    main()
