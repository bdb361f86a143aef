#!/usr/bin/env python3
"""Paired runs of natjoin and the floor on one input: wall, user and system seconds,
minor page faults and context switches of each run, from wait4's rusage.

    sys_time.py --natjoin BIN --floor BIN --cpus 0,1 --reps N INPUT REFERENCE

REFERENCE is natjoin's output for INPUT, which the floor writes. The two commands
alternate in order; each line gives the medians and the median of the per-pair ratios.
The figures in bench/README.md ("System time against the floor's") come from it.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

KEYS = ("wall", "user", "sys", "cpu", "minflt", "nvcsw", "nivcsw")


def run(cmd, cpus):
    start = time.perf_counter()
    child = subprocess.Popen(["taskset", "-c", cpus] + cmd, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(child.pid, 0)
    if status != 0:
        raise SystemExit("%s failed (status %d)" % (cmd[0], status))
    return {"wall": time.perf_counter() - start, "user": ru.ru_utime, "sys": ru.ru_stime,
            "cpu": ru.ru_utime + ru.ru_stime, "minflt": ru.ru_minflt, "nvcsw": ru.ru_nvcsw,
            "nivcsw": ru.ru_nivcsw}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--cpus", required=True)
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("input")
    ap.add_argument("reference")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.txt")
        commands = [("natjoin", [a.natjoin, a.input, out]),
                    ("floor", [a.floor, a.input, a.reference, out])]
        runs = {"natjoin": [], "floor": []}
        for rep in range(a.reps):
            for name, cmd in (commands if rep % 2 == 0 else commands[::-1]):
                runs[name].append(run(cmd, a.cpus))
    for key in KEYS:
        nj = [r[key] for r in runs["natjoin"]]
        fl = [r[key] for r in runs["floor"]]
        ratios = [x / y for x, y in zip(nj, fl) if y]
        ratio = "%.3f" % statistics.median(ratios) if ratios else "-"
        print("%-7s natjoin %12.3f  floor %12.3f  natjoin/floor %s" %
              (key, statistics.median(nj), statistics.median(fl), ratio))


if __name__ == "__main__":
    main()
