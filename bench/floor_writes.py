#!/usr/bin/env python3
"""What a write costs by the way it is made: the floor in its three ways, paired.

    floor_writes.py --natjoin BIN --floor BIN WORKLOAD ROWS [--reps N] [--cpus LIST]

Generates the input (gen.py), makes the reference output with natjoin, then runs
the floor (natjoin_floor) N times in each of its ways, the three in a new order
every round: write() on an open file that one descriptor holds (as natjoin's
writer thread writes a file that it opened anew in its own descriptor table),
--pwrite (pwrite() at each line's offset), and --shared (write() while a second
descriptor holds the open file). Prints the median wall time of each, and the
median of the per-round ratios against write() with its 95% interval.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from measure import median_interval  # noqa: E402

WAYS = {"write": [], "pwrite": ["--pwrite"], "shared": ["--shared"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--reps", type=int, default=41)
    ap.add_argument("--cpus", help="pin the floor with taskset, e.g. 12")
    ap.add_argument("workload")
    ap.add_argument("rows", type=int)
    a = ap.parse_args()
    pin = ["taskset", "-c", a.cpus] if a.cpus else []
    with tempfile.TemporaryDirectory(prefix="natjoin-floor-writes.") as d:
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), a.workload, str(a.rows), d],
                       check=True, stdout=subprocess.DEVNULL)
        inp, ref, out = (os.path.join(d, f) for f in ("input.txt", "reference.txt", "out.txt"))
        subprocess.run([a.natjoin, inp, ref], check=True)

        def timed(way):
            start = time.perf_counter()
            subprocess.run(pin + [a.floor, inp, ref, out] + WAYS[way], check=True)
            return time.perf_counter() - start

        for way in WAYS:  # one run each that is not counted
            timed(way)
        times = {way: [] for way in WAYS}
        order = list(WAYS)
        for _ in range(a.reps):
            random.shuffle(order)
            for way in order:
                times[way].append(timed(way))
    print("%s %d rows, %d rounds%s" % (a.workload, a.rows, a.reps,
                                      ", cpus " + a.cpus if a.cpus else ""))
    for way in WAYS:
        line = "  %-7s %.4f s" % (way, statistics.median(times[way]))
        if way != "write":
            ratios = [t / w for t, w in zip(times[way], times["write"])]
            lo, hi = median_interval(ratios)
            line += "   %s/write %.3f" % (way, statistics.median(ratios))
            if lo is not None:
                line += " [%.3f, %.3f]" % (lo, hi)
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
