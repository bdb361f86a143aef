#!/usr/bin/env python3
"""Times natjoin on long folds: join(t1,...,tN) over N small tables, for N from 2,000 to
20,000, in two shapes, so that a cost that grows faster than the fold shows.

    long_folds.py --natjoin BIN --work DIR [--baseline BIN] [--counts 2000,5000,...]
                  [--reps N] [--cpus LIST]

Shapes: "chain", t_i(c_i, c_{i+1}) with the rows 1,1 2,2 3,3 (each join matches every
row once and adds a column); "one", t_i(c_i) with the one row 1 (each join is a cross
product of one row that adds a column). The result has 3 rows (chain) or 1 row (one).
Prints the median seconds per shape and count, their ratio to the smallest count, and
checks that the largest count is within 12 times the smallest (10 times the tables) and
under 2 s. With --baseline, a second build runs beside it, the order alternating, and
its output must be byte for byte the same. bench/run.sh --long-folds calls it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time


def write_input(path, shape, n):
    with open(path, "w", newline="\n") as f:
        f.write("join(%s)\n\n" % ",".join("t%d" % i for i in range(1, n + 1)))
        for i in range(1, n + 1):
            if shape == "chain":
                f.write("t%d(c%d, c%d)\n1,1\n2,2\n3,3\n\n" % (i, i, i + 1))
            else:
                f.write("t%d(c%d)\n1\n\n" % (i, i))


def result_shape(path):
    """The result block's column count and row count (the last block of the output)."""
    with open(path) as f:
        blocks = f.read().rstrip("\n").split("\n\n")
    lines = blocks[-1].split("\n")
    return lines[0].count(",") + 1, len(lines) - 1


def timed(pin, argv):
    start = time.perf_counter()
    subprocess.run(pin + argv, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--baseline")
    ap.add_argument("--work", required=True)
    ap.add_argument("--counts", default="2000,5000,10000,20000")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cpus")
    a = ap.parse_args()
    pin = ["taskset", "-c", a.cpus] if a.cpus else []
    counts = [int(c) for c in a.counts.split(",")]
    status = 0
    print("| shape | tables | natjoin s | x smallest | baseline s | x smallest |")
    print("|---|---|---|---|---|---|")
    for shape in ("chain", "one"):
        first = {}
        for n in counts:
            inp = os.path.join(a.work, "fold-%s-%d.txt" % (shape, n))
            out, out_bl = inp + ".out", inp + ".baseline"
            write_input(inp, shape, n)
            nj, bl = [], []
            for rep in range(a.reps):
                runs = [(nj, a.natjoin, out)] + ([(bl, a.baseline, out_bl)] if a.baseline else [])
                for times, binary, target in runs if rep % 2 == 0 else runs[::-1]:
                    times.append(timed(pin, [binary, inp, target]))
            want = (n + 1, 3) if shape == "chain" else (n, 1)
            if result_shape(out) != want:
                print("FAULT %s %d: result has %s columns and rows, expected %s"
                      % (shape, n, result_shape(out), want))
                status = 1
            if a.baseline and subprocess.run(["cmp", "-s", out, out_bl]).returncode != 0:
                print("FAULT %s %d: the baseline's output differs" % (shape, n))
                status = 1
            med = {"nj": statistics.median(nj), "bl": statistics.median(bl) if bl else None}
            first.setdefault("nj", med["nj"])
            first.setdefault("bl", med["bl"])
            bl_text = ("%.3f | %.1f" % (med["bl"], med["bl"] / first["bl"])) if bl else "- | -"
            print("| %s | %d | %.3f | %.1f | %s |"
                  % (shape, n, med["nj"], med["nj"] / first["nj"], bl_text), flush=True)
            for path in (inp, out, out_bl):
                if os.path.exists(path):
                    os.remove(path)
        grow = med["nj"] / first["nj"]
        ok = grow <= 12 and med["nj"] < 2
        print("%s %s: %d tables %.3f s, %.1f x %d tables (at most 12 x and 2 s)"
              % ("met " if ok else "MISS", shape, counts[-1], med["nj"], grow, counts[0]))
    print("Seconds: medians of %d runs each, wall time of the whole process." % a.reps)
    return status


if __name__ == "__main__":
    sys.exit(main())
