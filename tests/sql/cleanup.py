#!/usr/bin/env python3
"""natjoin-sql leaves no staging folder behind, and removes those that killed runs left.

    cleanup.py NATJOIN_SQL

- Stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT while it reads a pipe that pauses, it
  ends with that signal's status, nothing on stdout, no DIR and no staging folder.
- Stopped by two SIGINTs in a row at random moments while it converts a large file,
  it leaves no staging folder either.
- Stopped by SIGTERM in the middle of a long conversion of a regular file, it ends
  within a second of the signal, with that signal's status and no folder left.
- A file-size limit (ulimit -f) is a failed write: a message, status 2, no folder left.
- A later run into the same parent removes the folders that killed runs left: those of
  the exact name pattern, owned by this user, whose lock file holds natjoin-sql's marker
  and whose lock nobody holds; it keeps a live run's folder, one without a lock file or
  whose lock file lacks the marker (a run just starting, or a user's own), names outside
  the pattern, a symbolic link, and (when run as root) a folder of another user.
- Runs that start together into one parent never remove one another's folders.
Prints "N passed, M failed".
"""

import fcntl
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside tests/lib/check.py
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from check import check, summary  # noqa: E402  (tests/lib/check.py)


def staging_folders(parent):
    return sorted(n for n in os.listdir(parent) if n.startswith(".natjoin-sql-"))


def stopped_while_reading(binary, work):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        name = signal.Signals(sig).name
        proc = subprocess.Popen([binary, "/dev/stdin", "dir"], cwd=work, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        proc.stdin.write(b"join(t)\n\nt(a)\n" + b"".join(b"row%d\n" % i for i in range(100000)))
        proc.stdin.flush()
        time.sleep(0.3)  # the rows are in the staging folder; more input is awaited
        during = staging_folders(work)
        proc.send_signal(sig)
        stdout, _ = proc.communicate(timeout=10)
        proc.stdin.close()
        check(f"{name}: a staging folder while the run reads", len(during) == 1, str(during))
        check(f"{name}: the signal's status", proc.returncode == -sig, str(proc.returncode))
        check(f"{name}: nothing on stdout", stdout == b"", repr(stdout))
        check(f"{name}: no folder left", staging_folders(work) == [] and
              not os.path.exists(os.path.join(work, "dir")), str(os.listdir(work)))


def stopped_twice(binary, work, runs=20):
    path = os.path.join(work, "large.txt")
    with open(path, "wb") as f:
        f.write(b"join(t)\n\nt(a, b)\n" + b"".join(b"%d,x\n" % i for i in range(1_000_000)))
    start = time.monotonic()
    subprocess.run([binary, path, "whole"], cwd=work, check=True, stdout=subprocess.DEVNULL)
    length = time.monotonic() - start
    subprocess.run(["rm", "-rf", os.path.join(work, "whole")], check=True)
    rng = random.Random(int(os.environ.get("NATJOIN_SIGNAL_SEED", "0")) or None)
    bad = []
    for run in range(runs):
        proc = subprocess.Popen([binary, path, "dir"], cwd=work, stdout=subprocess.PIPE)
        time.sleep(rng.uniform(0, length))
        proc.send_signal(signal.SIGINT)
        time.sleep(rng.uniform(0, 0.005))
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=10)
        left = staging_folders(work)
        if proc.returncode not in (-signal.SIGINT, 0) or left:
            bad.append(f"run {run}: status {proc.returncode}, {left}")
        for name in left:  # so that one run's folder does not count against the next
            subprocess.run(["rm", "-rf", os.path.join(work, name)], check=True)
        subprocess.run(["rm", "-rf", os.path.join(work, "dir")], check=True)
    check(f"SIGINT twice at {runs} random moments: no staging folder left", not bad,
          "; ".join(bad[:5]))


def stopped_in_a_long_conversion(binary, work, rows=8_000_000):
    """SIGTERM 0.3 s into the conversion of a file that a release build takes 1.3-1.7 s
    to convert: the run ends as the signal, without a DIR, within a second."""
    path = os.path.join(work, "long.txt")
    block = b"".join(b"%d,y\n" % i for i in range(1_000_000))
    with open(path, "wb") as f:
        f.write(b"join(t)\n\nt(a, b)\n" + block * (rows // 1_000_000))
    proc = subprocess.Popen([binary, path, "dir"], cwd=work, stdout=subprocess.PIPE)
    while not staging_folders(work) and proc.poll() is None:
        time.sleep(0.005)
    time.sleep(0.3)
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    stdout, _ = proc.communicate(timeout=60)
    took = time.monotonic() - sent
    check("long conversion: stopped in its middle, with the signal's status",
          proc.returncode == -signal.SIGTERM, str(proc.returncode))
    check("long conversion: ends within 1 s of SIGTERM", took < 1.0,
          f"{took:.3f} s after the signal")
    check("long conversion: nothing on stdout", stdout == b"", repr(stdout))
    check("long conversion: no folder left", staging_folders(work) == [] and
          not os.path.exists(os.path.join(work, "dir")), str(os.listdir(work)))
    os.unlink(path)


def file_size_limit(binary, work):
    path = os.path.join(work, "big.txt")
    with open(path, "wb") as f:
        f.write(b"join(t)\n\nt(a)\n" + b"".join(b"row%d\n" % i for i in range(100000)))

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

    result = subprocess.run([binary, "big.txt", "dir"], cwd=work, capture_output=True,
                            preexec_fn=limit)
    check("file-size limit: status 2", result.returncode == 2, str(result.returncode))
    # It names the file as in DIR, not in the hidden staging folder.
    check("file-size limit: the message",
          result.stdout == b'natjoin-sql: cannot write "dir/t1.csv": File too large\n',
          repr(result.stdout))
    check("file-size limit: no folder left", staging_folders(work) == [] and
          not os.path.exists(os.path.join(work, "dir")), str(os.listdir(work)))
    os.unlink(path)


def lock_marked(folder):
    """True once the run has locked its staging folder and written the lock's marker,
    which ends in a newline (it comes after the folder, so a run killed before it
    leaves a folder that no later run may take as a leftover)."""
    try:
        with open(os.path.join(folder, ".lock"), "rb") as f:
            return f.read().endswith(b"\n")
    except FileNotFoundError:
        return False


def start_reading(binary, work, dir_path):
    """A run into DIR that has locked its staging folder and waits for more input."""
    before = set(staging_folders(os.path.dirname(os.path.join(work, dir_path))))
    proc = subprocess.Popen([binary, "/dev/stdin", dir_path], cwd=work, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    proc.stdin.write(b"join(t)\n\nt(a)\n1\n")
    proc.stdin.flush()
    parent = os.path.dirname(os.path.join(work, dir_path))
    for _ in range(1000):  # 10 s: a sanitizer build on a loaded machine starts slowly
        made = [n for n in set(staging_folders(parent)) - before
                if lock_marked(os.path.join(parent, n))]
        if made:
            return proc, made[0]
        time.sleep(0.01)
    return proc, None


def leftovers(binary, work):
    parent = os.path.join(work, "parent")
    os.mkdir(parent)

    def folder(name, lock_text=None):
        path = os.path.join(parent, name)
        os.mkdir(path)
        with open(os.path.join(path, "t1.csv"), "w") as f:
            f.write("x\n")
        if lock_text is not None:
            with open(os.path.join(path, ".lock"), "w") as f:
                f.write(lock_text)
        return path

    # A live run's folder, then that of a run killed while it read: marked, no longer
    # locked (the other way round, the live run would already have removed it).
    live_run, live = start_reading(binary, work, "parent/live")
    killed_run, killed = start_reading(binary, work, "parent/killed")
    killed_run.kill()
    killed_run.wait()
    killed_run.stdin.close()
    killed_run.stdout.close()
    check("leftovers: the runs made their folders", killed is not None and live is not None,
          str(staging_folders(parent)))
    folder(".natjoin-sql-Empty1", "")                # a run that has not locked it yet: kept
    folder(".natjoin-sql-User01", "my own notes\n")  # a user's folder: kept
    folder(".natjoin-sql-NoLck1")                    # just starting: kept
    folder(".natjoin-sql-short", "")                 # not the pattern: kept
    folder(".natjoin-sql-toolong1", "")              # not the pattern: kept
    folder(".natjoin-sql-a.b_c-", "")                # not the pattern: kept
    target = folder("elsewhere")
    os.symlink(target, os.path.join(parent, ".natjoin-sql-Link01"))  # a link: kept
    kept = [live, ".natjoin-sql-Empty1", ".natjoin-sql-Link01", ".natjoin-sql-NoLck1",
            ".natjoin-sql-User01", ".natjoin-sql-a.b_c-", ".natjoin-sql-short",
            ".natjoin-sql-toolong1"]
    if os.geteuid() == 0 and killed is not None:
        # A marked folder of another user, copied from the killed run's.
        other = folder(".natjoin-sql-Other1")
        with open(os.path.join(parent, killed, ".lock"), "rb") as f:
            marker = f.read()
        with open(os.path.join(other, ".lock"), "wb") as f:
            f.write(marker)
        os.chown(other, 65534, 65534)
        kept.append(".natjoin-sql-Other1")
    with open(os.path.join(work, "in.txt"), "w") as f:
        f.write("join(t)\n\nt(a)\n1\n")
    result = subprocess.run([binary, "in.txt", "parent/dir"], cwd=work, capture_output=True)
    check("leftovers: the run succeeds", result.returncode == 0, repr(result.stdout))
    check("leftovers: only the killed run's folder removed",
          staging_folders(parent) == sorted(kept), str(staging_folders(parent)))
    check("leftovers: nothing removed through the link",
          os.path.exists(os.path.join(target, "t1.csv")), str(os.listdir(target)))
    check("leftovers: DIR written", os.path.exists(os.path.join(parent, "dir", "query.sql")))
    check("leftovers: DIR holds no lock file",
          not os.path.exists(os.path.join(parent, "dir", ".lock")))
    live_run.stdin.close()
    status = live_run.wait(timeout=10)
    live_run.stdout.close()
    check("leftovers: the live run finishes with its folder", status == 0 and
          os.path.exists(os.path.join(parent, "live", "query.sql")), str(status))


def many_at_once(binary, work):
    """Runs that start together into one parent never remove one another's folders."""
    parent = os.path.join(work, "crowd")
    os.mkdir(parent)
    with open(os.path.join(work, "in.txt"), "w") as f:
        f.write("join(t)\n\nt(a)\n1\n")
    failed = []
    for round_number in range(8):
        runs = [subprocess.Popen([binary, "in.txt", f"crowd/d{round_number}-{k}"], cwd=work,
                                 stdout=subprocess.PIPE) for k in range(40)]
        for run in runs:
            stdout, _ = run.communicate(timeout=60)
            if run.returncode != 0:
                failed.append(stdout.decode(errors="replace").strip())
    check("320 runs, 40 at once into one parent: all succeed", not failed,
          f"{len(failed)} failed, first: {failed[:1]}")
    check("320 runs at once: no staging folder left", staging_folders(parent) == [],
          str(staging_folders(parent)))


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="natjoin-sql-cleanup.") as work:
        stopped_while_reading(binary, work)
        stopped_twice(binary, work)
        stopped_in_a_long_conversion(binary, work)
        file_size_limit(binary, work)
        leftovers(binary, work)
        many_at_once(binary, work)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
