#!/usr/bin/env python3
"""What the progress line costs: natjoin with standard error on a pseudo-terminal
(where the line is drawn once a run has lasted a second) against the same run
with standard error on /dev/null (where nothing is drawn), in paired runs.

    progress_cost.py NATJOIN [--size L] [--reps 11] [--workloads w1,w2,w3,w4,w5]

Inputs come from gen.py (seeded). Each pair runs both ways in turn, the order
alternating from pair to pair; the figures are the medians of the per-pair
ratios terminal/null of wall seconds and of CPU seconds (user + system, which a
busy machine disturbs less), beside the median wall seconds of each way.
"""

import argparse
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"M": 100_000, "L": 1_000_000}


def timed_run(natjoin, input_path, output_path, on_terminal):
    """Wall and CPU seconds of one run, and the bytes that reached the terminal."""
    received = bytearray()
    if on_terminal:
        master, slave = pty.openpty()

        def drain():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                received.extend(data)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        stderr = slave
    else:
        stderr = subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen([natjoin, input_path, output_path], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=stderr)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = status
    if on_terminal:
        os.close(slave)
        reader.join(timeout=10)
        os.close(master)
    if status != 0:
        sys.exit(f"natjoin failed with wait status {status} on {input_path}")
    return seconds, usage.ru_utime + usage.ru_stime, bytes(received)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("natjoin")
    parser.add_argument("--size", default="L", choices=SIZES)
    parser.add_argument("--reps", type=int, default=11)
    parser.add_argument("--workloads", default="w1,w2,w3,w4,w5")
    args = parser.parse_args()
    natjoin = os.path.abspath(args.natjoin)

    print("| workload | size | pairs | terminal s | /dev/null s | terminal/null wall | "
          "terminal/null CPU | lines drawn |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="natjoin-progress-cost.") as work:
        for workload in args.workloads.split(","):
            folder = os.path.join(work, workload)
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), workload,
                            str(SIZES[args.size]), folder], check=True, stdout=subprocess.DEVNULL)
            input_path = os.path.join(folder, "input.txt")
            output_path = os.path.join(folder, "out.txt")
            timed_run(natjoin, input_path, output_path, False)  # warm the page cache
            terminal, null, wall_ratios, cpu_ratios, drawn = [], [], [], [], 0
            for rep in range(args.reps):
                order = (True, False) if rep % 2 == 0 else (False, True)
                wall, cpu = {}, {}
                for on_terminal in order:
                    wall[on_terminal], cpu[on_terminal], received = timed_run(
                        natjoin, input_path, output_path, on_terminal)
                    drawn = max(drawn, received.count(b"\rnatjoin: "))
                terminal.append(wall[True])
                null.append(wall[False])
                wall_ratios.append(wall[True] / wall[False])
                cpu_ratios.append(cpu[True] / cpu[False])
            print(f"| {workload.upper()} | {args.size} | {args.reps} | "
                  f"{statistics.median(terminal):.3f} | {statistics.median(null):.3f} | "
                  f"{statistics.median(wall_ratios):.4f} | {statistics.median(cpu_ratios):.4f} | "
                  f"{drawn} |", flush=True)


if __name__ == "__main__":
    main()
