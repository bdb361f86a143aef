#!/usr/bin/env python3
"""Stop signals end a run tidily, in every phase, and fast.

    signals.py BINARY [--slack FACTOR] [--runs N]

- In each phase (reading a pipe that pauses, a long join, a join of large tables
  that finds no row, a long echo, the writer held up by a pipe whose reader has
  stopped, and the same on one CPU, where no writer thread runs), SIGINT or SIGTERM
  ends the run within 0.5 s (times FACTOR, for the slower sanitizer builds; less the
  time that it waited for a CPU held by other processes) with the signal's own
  status, nothing on stdout, and an output file that holds whole lines only; where
  the run would go on for long, the output stops short of its end.
- A run of long lines stopped at random moments, N times with SIGINT and N times with
  SIGTERM, fewer times with each other stop signal, and N times with two SIGINTs in a
  row: every output is a whole-line prefix of the full output, and a second signal
  ends the run at once.
- Written to a FIFO whose reader pauses now and then (at most 0.3 s), a run stopped at
  random moments leaves the reader whole lines.
- A stop signal while the input, a FIFO, waits for its writer ends the run as the
  stop, with no message.
- A run that starts with SIGINT ignored (as under nohup or in a script's background
  job) keeps ignoring it and finishes.
Prints "N passed, M failed".
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside tests/lib/check.py
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from check import check, summary  # noqa: E402  (tests/lib/check.py)

BOUND = 0.5


def whole_lines(data, full=None):
    """Whether `data` ends at a line end (or is empty) and starts `full`, if given."""
    if data and not data.endswith(b"\n"):
        return False
    return full is None or full.startswith(data)


def write(path, text):
    with open(path, "wb") as f:
        f.write(text)


def one_cpu():
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})


def cpu_wait(pid):
    """Seconds that the main thread of process `pid` has been ready to run while other
    processes held the CPUs (/proc/PID/schedstat), or 0 where the kernel counts none."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, IndexError, ValueError):
        return 0.0


def wait_unreaped(proc, limit):
    """Waits up to `limit` seconds for `proc` to end, and leaves it unreaped, so that its
    counts in /proc can still be read; whether it ended."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is not None:
            return True
        time.sleep(0.002)
    return False


def stop_and_time(proc, sig, name, slack, out_path=None, full=None, short=False):
    """Sends `sig` to `proc`, and checks how and how soon it ends; with `short`, that
    the output stops before the end of `full`."""
    waited_before = cpu_wait(proc.pid)
    sent = time.monotonic()
    proc.send_signal(sig)
    if not wait_unreaped(proc, 10):
        proc.kill()
        proc.communicate()
        check(name, False, "still running 10 s after the signal")
        return
    took = time.monotonic() - sent
    # The time that the main thread waited for a CPU held by other processes is the
    # machine's load, not the run's: a run stopped in a join of 3 million rows spends
    # 0.2-0.3 s unwinding under ThreadSanitizer, but 0.7-1.2 s of wall time beside six
    # busy loops on its two CPUs. Work after the stop and waits of the run's own still
    # count.
    waited = cpu_wait(proc.pid) - waited_before
    stdout, _ = proc.communicate()
    check(name + ": ends within the bound", took - waited <= BOUND * slack,
          f"{took:.3f} s, {waited:.3f} s of it waiting for a CPU that other processes held")
    check(name + ": the signal's status", proc.returncode == -sig, f"status {proc.returncode}")
    check(name + ": nothing on stdout", stdout == b"", repr(stdout[:200]))
    if out_path is not None:
        with open(out_path, "rb") as f:
            data = f.read()
        check(name + ": whole lines", whole_lines(data, full), f"{len(data)} bytes")
        if short:
            check(name + ": stopped before the end", data != full,
                  f"all {len(data)} bytes of the output")


def wait_for_size(path, size, limit=10.0):
    """Waits until the file at `path` holds at least `size` bytes."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) >= size:
            return True
        time.sleep(0.01)
    return False


def phase_paused_pipe(binary, work, slack, preexec, label):
    out = os.path.join(work, "paused.out")
    proc = subprocess.Popen([binary, "/dev/stdin", out], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, preexec_fn=preexec)
    proc.stdin.write(b"join(t)\n\nt(a)\n1\n")
    proc.stdin.flush()
    time.sleep(0.3)  # natjoin now waits for more input
    stop_and_time(proc, signal.SIGINT, f"{label}reading a pipe that pauses", slack, out)
    proc.stdin.close()


def phase_long_join(binary, work, slack, preexec, label):
    # Every row of a matches every row of b: their join (9 million rows) is built,
    # then joined with c.
    rows = 3000
    text = b"join(a,b,c)\n\na(k, x)\n" + b"".join(b"same,a%d\n" % i for i in range(rows))
    text += b"\nb(k, y)\n" + b"".join(b"same,b%d\n" % i for i in range(rows))
    text += b"\nc(w)\nw\n"
    path, out = os.path.join(work, "join.txt"), os.path.join(work, "join.out")
    write(path, text)
    proc = subprocess.Popen([binary, path, out], stdout=subprocess.PIPE, preexec_fn=preexec)
    wait_for_size(out, len(text) - 10)  # the echo is out: the joins have begun
    time.sleep(0.1)
    stop_and_time(proc, signal.SIGTERM, f"{label}a long join", slack, out)


def full_output(binary, path, out):
    subprocess.run([binary, path, out], check=True)
    with open(out, "rb") as f:
        return f.read()


def stop_while_writing(binary, work, name, text, at_size, what, slack, preexec):
    """Runs `text` whole, then again with a SIGINT once the output holds `at_size`
    bytes: the run must stop within the bound, short of the end, with whole lines."""
    path, out = os.path.join(work, name + ".txt"), os.path.join(work, name + ".out")
    write(path, text)
    full = full_output(binary, path, out)
    os.unlink(out)
    proc = subprocess.Popen([binary, path, out], stdout=subprocess.PIPE, preexec_fn=preexec)
    wait_for_size(out, at_size)
    stop_and_time(proc, signal.SIGINT, what, slack, out, full, short=True)


def phase_join_without_rows(binary, work, slack, preexec, label):
    # Two tables of 3 million rows that share a column but no value: the join hashes,
    # indexes and matches them all and finds no row.
    rows = 3_000_000
    text = b"join(a,b)\n\na(k)\n" + b"".join(b"a%d\n" % i for i in range(rows))
    text += b"\nb(k)\n" + b"".join(b"b%d\n" % i for i in range(rows))
    # Once the echo is out, the join has begun.
    stop_while_writing(binary, work, "apart", text, len(text) - 10,
                       f"{label}a join that finds no row", slack, preexec)


def phase_long_echo(binary, work, slack, preexec, label):
    rows = 3_200_000
    text = b"join(t)\n\nt(a, b)\n" + b"".join(b"%d,x\n" % i for i in range(rows))
    stop_while_writing(binary, work, "echo", text, len(text) // 8, f"{label}a long echo", slack,
                       preexec)


def phase_echo_of_two_blocks(binary, work, slack, preexec, label):
    # A stop inside the first block's echo: the second block's echo, formed on a thread
    # of its own beside the first, must not follow the first one's cut. The tables share
    # their column but no value, so the join that follows is short.
    rows = 1_500_000
    text = b"join(t,u)\n\nt(a)\n" + b"".join(b"t%d\n" % i for i in range(rows))
    text += b"\nu(a)\n" + b"".join(b"u%d\n" % i for i in range(rows))
    stop_while_writing(binary, work, "two", text, len(text) // 6,
                       f"{label}an echo of two blocks", slack, preexec)


def new_fifo(work, name="fifo"):
    fifo = os.path.join(work, name)
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    return fifo


def phase_stopped_reader(binary, work, slack, preexec, label):
    # Short lines, and lines longer than a pipe holds, so that a write is cut short.
    for what, rows in (("short", [b"row%d\n" % i for i in range(300000)]),
                       ("long", [b"%d%s\n" % (i, b"v" * 100000) for i in range(300)])):
        path, fifo = os.path.join(work, "many.txt"), new_fifo(work)
        write(path, b"join(t)\n\nt(a)\n" + b"".join(rows))
        proc = subprocess.Popen([binary, path, fifo], stdout=subprocess.PIPE, preexec_fn=preexec)
        reader = os.open(fifo, os.O_RDONLY)  # opened, and never read: the pipe fills
        time.sleep(0.5)
        stop_and_time(proc, signal.SIGTERM,
                      f"{label}the output's reader has stopped ({what} lines)", slack)
        os.close(reader)


def phase_fifo_input(binary, work, slack, preexec, label):
    fifo = new_fifo(work, "input-fifo")
    proc = subprocess.Popen([binary, fifo, os.path.join(work, "fifo-input.out")],
                            stdout=subprocess.PIPE, preexec_fn=preexec)
    time.sleep(0.3)  # natjoin waits in open(2) for a writer
    stop_and_time(proc, signal.SIGINT, f"{label}opening a FIFO input", slack)


def phase_paused_reader(binary, work, runs, slack):
    """A reader that pauses up to 0.3 s gets whole lines: each line in flight has 0.4 s."""
    value = b"v" * 20000
    text = b"join(t)\n\nt(k, v)\n" + b"".join(b"%d,%s\n" % (i, value) for i in range(2500))
    path = os.path.join(work, "long.txt")
    write(path, text)
    start = time.monotonic()
    full = full_output(binary, path, os.path.join(work, "paused.full"))
    length = time.monotonic() - start
    rng = random.Random(int(os.environ.get("NATJOIN_SIGNAL_SEED", "0")) or None)
    bad = []
    for run in range(runs):
        fifo = new_fifo(work)
        # Opened before natjoin opens it, so that neither waits for the other.
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(fd, True)
        proc = subprocess.Popen([binary, path, fifo], stdout=subprocess.PIPE)
        got = []

        def read_with_pauses():
            # Now and then: never twice within 0.6 s, so that one pause at most falls
            # in the time a line in flight has.
            last_pause = 0.0
            with open(fd, "rb", buffering=0) as f:
                while True:
                    piece = f.read(65536)
                    if not piece:  # no writer yet, or none any more
                        if proc.poll() is not None:
                            return
                        time.sleep(0.001)
                        continue
                    got.append(piece)
                    if time.monotonic() - last_pause > 0.6 and rng.random() < 0.3:
                        time.sleep(rng.uniform(0.05, 0.3))
                        last_pause = time.monotonic()

        reader = threading.Thread(target=read_with_pauses)
        reader.start()
        time.sleep(rng.uniform(0, max(length, 1.0)))
        proc.send_signal(signal.SIGINT)
        stdout, _ = proc.communicate(timeout=30)
        reader.join(timeout=30)
        data = b"".join(got)
        if proc.returncode not in (-signal.SIGINT, 0) or not whole_lines(data, full):
            bad.append(f"run {run}: status {proc.returncode}, {len(data)} bytes {stdout[:80]}")
    check(f"a FIFO whose reader pauses, stopped at {runs} random moments: whole lines",
          not bad, "; ".join(bad[:5]))


def phase_random_moments(binary, work, runs, slack):
    # Lines of 20 KB: a line crosses many pages, so a write cut short would show.
    value = b"v" * 20000
    text = b"join(t)\n\nt(k, v)\n" + b"".join(b"%d,%s\n" % (i, value) for i in range(2500))
    path, out = os.path.join(work, "long.txt"), os.path.join(work, "long.out")
    write(path, text)
    start = time.monotonic()
    subprocess.run([binary, path, out], check=True)
    length = time.monotonic() - start
    with open(out, "rb") as f:
        full = f.read()
    rng = random.Random(int(os.environ.get("NATJOIN_SIGNAL_SEED", "0")) or None)
    others = (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
              signal.SIGPOLL, signal.SIGPWR, signal.SIGSTKFLT, signal.SIGXCPU)
    plan = [(signal.SIGINT, runs, 1), (signal.SIGTERM, runs, 1), (signal.SIGINT, runs, 2)]
    plan += [(sig, max(2, runs // 4), 1) for sig in others]
    for sig, count, times in plan:
        bad = []
        for run in range(count):
            if os.path.exists(out):
                os.unlink(out)
            proc = subprocess.Popen([binary, path, out])
            time.sleep(rng.uniform(0, length))
            proc.send_signal(sig)
            if times == 2:
                time.sleep(rng.uniform(0, 0.005))
                second = time.monotonic()
                proc.send_signal(sig)
            proc.wait(timeout=30)
            # The second signal ends the run at once: at most one line more is written.
            if times == 2 and time.monotonic() - second > 0.1 * 3 * slack:
                bad.append(f"run {run}: {time.monotonic() - second:.3f} s after the second")
            data = b""  # a signal before the output is opened leaves none
            if os.path.exists(out):
                with open(out, "rb") as f:
                    data = f.read()
            ended = proc.returncode == -sig or (proc.returncode == 0 and data == full)
            if not ended or not whole_lines(data, full):
                bad.append(f"run {run}: status {proc.returncode}, {len(data)} bytes")
        twice = " twice" if times == 2 else ""
        check(f"{signal.Signals(sig).name}{twice} at {count} random moments: whole-line prefixes",
              not bad, "; ".join(bad[:5]))


def phase_ignored(binary, work):
    text = b"join(t)\n\nt(a)\n" + b"".join(b"row%d\n" % i for i in range(200000))
    path, out = os.path.join(work, "ignored.txt"), os.path.join(work, "ignored.out")
    write(path, text)
    subprocess.run([binary, path, out], check=True)
    with open(out, "rb") as f:
        full = f.read()
    os.unlink(out)

    def ignore_sigint():
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    proc = subprocess.Popen([binary, "/dev/stdin", out], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, preexec_fn=ignore_sigint)
    proc.stdin.write(text[: len(text) // 2])
    proc.stdin.flush()
    time.sleep(0.2)
    proc.send_signal(signal.SIGINT)
    time.sleep(0.2)
    proc.stdin.write(text[len(text) // 2:])
    stdout, _ = proc.communicate(timeout=30)
    with open(out, "rb") as f:
        data = f.read()
    check("SIGINT ignored at the start stays ignored",
          proc.returncode == 0 and stdout == b"" and data == full,
          f"status {proc.returncode}, {len(data)} of {len(full)} bytes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--slack", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory(prefix="natjoin-signals.") as work:
        for preexec, label in ((None, ""), (one_cpu, "one CPU, ")):
            phase_paused_pipe(binary, work, args.slack, preexec, label)
            phase_long_join(binary, work, args.slack, preexec, label)
            phase_join_without_rows(binary, work, args.slack, preexec, label)
            phase_long_echo(binary, work, args.slack, preexec, label)
            phase_echo_of_two_blocks(binary, work, args.slack, preexec, label)
            phase_stopped_reader(binary, work, args.slack, preexec, label)
            phase_fifo_input(binary, work, args.slack, preexec, label)
        phase_ignored(binary, work)
        phase_random_moments(binary, work, args.runs, args.slack)
        phase_paused_reader(binary, work, max(5, args.runs // 2), args.slack)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
