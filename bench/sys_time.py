#!/usr/bin/env python3
"""Paired runs of natjoin and the floor on one input: wall, user and system seconds,
minor page faults and context switches of each run, from wait4's rusage; and, on the
CPUs given, the steal time (/proc/stat) and the timer, shootdown and call interrupts
(/proc/interrupts) that came during each run.

    sys_time.py --natjoin BIN --floor BIN --cpus 0,1 --reps N INPUT REFERENCE

REFERENCE is natjoin's output for INPUT, which the floor writes. The two commands
alternate in order; each line gives the medians, the median of the per-pair ratios
and the means.
The figures in bench/README.md ("System time against the floor's") come from it.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

from measure import cpu_list

KEYS = ("wall", "user", "sys", "cpu", "minflt", "nvcsw", "nivcsw", "steal_ms", "timer_irq",
        "tlb_irq", "call_irq")
IRQS = {"LOC": "timer_irq", "TLB": "tlb_irq", "CAL": "call_irq"}


def cpu_counts(cpus):
    """Steal ms and the interrupts of IRQS, summed over `cpus`, since boot."""
    counts = dict.fromkeys(IRQS.values(), 0)
    counts["steal_ms"] = 0.0
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu" and int(name[3:]) in cpus:
                counts["steal_ms"] += 1000.0 * int(fields[7]) / os.sysconf("SC_CLK_TCK")
    with open("/proc/interrupts") as f:
        columns = [int(c[3:]) for c in f.readline().split()]
        for line in f:
            name, *fields = line.split()
            if name.rstrip(":") in IRQS:
                counts[IRQS[name.rstrip(":")]] += sum(
                    int(v) for c, v in zip(columns, fields) if c in cpus)
    return counts


def run(cmd, cpus):
    before = cpu_counts(cpu_list(cpus))
    start = time.perf_counter()
    child = subprocess.Popen(["taskset", "-c", cpus] + cmd, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    after = cpu_counts(cpu_list(cpus))
    if status != 0:
        raise SystemExit("%s failed (status %d)" % (cmd[0], status))
    r = {"wall": wall, "user": ru.ru_utime, "sys": ru.ru_stime,
         "cpu": ru.ru_utime + ru.ru_stime, "minflt": ru.ru_minflt, "nvcsw": ru.ru_nvcsw,
         "nivcsw": ru.ru_nivcsw}
    r.update({k: after[k] - before[k] for k in after})
    return r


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
        # Steal and interrupts come in few, uneven lumps: the mean says more than the median.
        print("%-9s natjoin %12.3f  floor %12.3f  natjoin/floor %-6s  means %12.3f %12.3f" %
              (key, statistics.median(nj), statistics.median(fl), ratio, statistics.mean(nj),
               statistics.mean(fl)))


if __name__ == "__main__":
    main()
