#!/usr/bin/env python3
"""What the progress line costs: natjoin with standard error on a pseudo-terminal
(where the line is drawn once a run has lasted a second) against the same run
with standard error on /dev/null (where nothing is drawn), in paired runs.

    progress_cost.py NATJOIN [--size L] [--reps 11] [--workloads w1,w2,w3,w4,w5]
    progress_cost.py NATJOIN --instructions [--size M] [--workloads ...]

Inputs come from gen.py (seeded). Each pair runs both ways in turn, the order
alternating from pair to pair; the figures are the medians of the per-pair
ratios terminal/null of wall seconds and of CPU seconds (user + system, which a
busy machine disturbs less), beside the median wall seconds of each way.

--instructions runs each way once under valgrind's callgrind (Debian package
valgrind) and compares the user-space instructions executed, a count that does
not depend on how busy the machine is. Under valgrind a run is slow enough for
the line to be drawn even at size M.
"""

import argparse
import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"M": 100_000, "L": 1_000_000}


def terminal_or_null(on_terminal, received):
    """The standard error for a run, and how to close it: a drained pty, or /dev/null."""
    if not on_terminal:
        return subprocess.DEVNULL, lambda: None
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

    def close():
        os.close(slave)
        reader.join(timeout=10)
        os.close(master)
    return slave, close


def timed_run(natjoin, input_path, output_path, on_terminal):
    """Wall and CPU seconds of one run, and the bytes that reached the terminal."""
    received = bytearray()
    stderr, close = terminal_or_null(on_terminal, received)
    start = time.perf_counter()
    child = subprocess.Popen([natjoin, input_path, output_path], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=stderr)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    close()
    if status != 0:
        sys.exit(f"natjoin failed with wait status {status} on {input_path}")
    return seconds, usage.ru_utime + usage.ru_stime, bytes(received)


def instructions(natjoin, input_path, output_path, on_terminal, work):
    """User-space instructions of one run under callgrind, and the lines drawn."""
    received = bytearray()
    stderr, close = terminal_or_null(on_terminal, received)
    log = os.path.join(work, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                    f"--log-file={log}", natjoin, input_path, output_path],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr, check=True)
    close()
    with open(log) as f:
        count = int(re.search(r"Collected : (\d+)", f.read()).group(1))
    return count, received.count(b"\rnatjoin: ")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("natjoin")
    parser.add_argument("--size", default="L", choices=SIZES)
    parser.add_argument("--reps", type=int, default=11)
    parser.add_argument("--workloads", default="w1,w2,w3,w4,w5")
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()
    natjoin = os.path.abspath(args.natjoin)
    if args.instructions:
        print("| workload | size | instructions, terminal | instructions, /dev/null | "
              "terminal/null | lines drawn |")
        print("|---|---|---|---|---|---|")
    else:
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
            if args.instructions:
                on, drawn = instructions(natjoin, input_path, output_path, True, folder)
                off, _ = instructions(natjoin, input_path, output_path, False, folder)
                print(f"| {workload.upper()} | {args.size} | {on:,} | {off:,} | {on / off:.4f} | "
                      f"{drawn} |", flush=True)
                continue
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
