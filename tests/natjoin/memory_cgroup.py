#!/usr/bin/env python3
"""In a memory cgroup, a join that does not fit is refused, never killed; one that fits runs.

    memory_cgroup.py BINARY

Makes a memory cgroup below the one this process is in (cgroup v2 or v1), with a
limit and no swap, and runs natjoin in it on folds of a table of two equal rows,
whose result doubles at every join: `join(t,t,...)` with 10,000 names in 512 MiB
and with 24 names in 250 MiB end with the out-of-memory message and status 1, not
killed by the kernel (status 137); 22 names in 100 MiB and 24 in 400 MiB finish.
Skipped, with a word, where no such cgroup can be made (not root, or the hierarchy
is read-only). Prints "N passed, M failed".
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside tests/lib/check.py
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from check import check, summary  # noqa: E402  (tests/lib/check.py)


def own_cgroup():
    """(folder of this process's memory cgroup, version), or None."""
    with open("/proc/self/cgroup") as f:
        entries = [line.rstrip("\n").split(":", 2) for line in f]
    for _, controllers, path in entries:
        if controllers == "":
            folder = "/sys/fs/cgroup" + path
            try:
                with open(os.path.join(folder, "cgroup.controllers")) as f:
                    if "memory" in f.read().split():
                        return folder, 2
            except OSError:
                pass
    for _, controllers, path in entries:
        if "memory" in controllers.split(","):
            folder = "/sys/fs/cgroup/memory" + path
            if os.path.exists(os.path.join(folder, "memory.limit_in_bytes")):
                return folder, 1
    return None


def write_setting(folder, name, value):
    with open(os.path.join(folder, name), "w") as f:
        f.write(str(value))


def make_cgroup(limit):
    """A new cgroup with `limit` bytes and no swap, or None where none can be made."""
    found = own_cgroup()
    if found is None:
        return None
    parent, version = found
    folder = os.path.join(parent, f"natjoin-memory-test-{os.getpid()}")
    try:
        os.mkdir(folder)
    except OSError:
        return None
    try:
        if version == 2:
            write_setting(folder, "memory.max", limit)
            if os.path.exists(os.path.join(folder, "memory.swap.max")):
                write_setting(folder, "memory.swap.max", 0)
        else:
            write_setting(folder, "memory.limit_in_bytes", limit)
            if os.path.exists(os.path.join(folder, "memory.memsw.limit_in_bytes")):
                write_setting(folder, "memory.memsw.limit_in_bytes", limit)
    except OSError:
        os.rmdir(folder)
        return None
    return folder


def run_in(folder, binary, path, out):
    # The shell moves itself into the cgroup, then becomes natjoin.
    script = 'echo $$ > "$1/cgroup.procs" && exec "$2" "$3" "$4"'
    return subprocess.run(["sh", "-c", script, "sh", folder, binary, path, out],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def main():
    binary = os.path.abspath(sys.argv[1])
    probe = make_cgroup(64 << 20)
    if probe is None:
        print("skip: no memory cgroup can be made here (needs root and a writable "
              "cgroup hierarchy)")
        return 0
    os.rmdir(probe)
    cases = [
        (10000, 512 << 20, "refused"),
        (24, 250 << 20, "refused"),
        (22, 100 << 20, "runs"),
        (24, 400 << 20, "runs"),
    ]
    with tempfile.TemporaryDirectory(prefix="natjoin-cgroup.") as work:
        for names, limit, want in cases:
            name = f"join of {names} names in {limit >> 20} MiB"
            path, out = os.path.join(work, "in.txt"), os.path.join(work, "out.txt")
            with open(path, "w") as f:
                f.write("join(" + ",".join(["t"] * names) + ")\n\nt(a)\nx\nx\n")
            folder = make_cgroup(limit)
            try:
                result = run_in(folder, binary, path, out)
            finally:
                os.rmdir(folder)
            message = result.stdout.decode(errors="replace")
            if want == "runs":
                check(name + ": finishes", result.returncode == 0,
                      f"status {result.returncode}, {message[:300]!r}")
            else:
                check(name + ": refused with the message, status 1",
                      result.returncode == 1 and message.startswith("natjoin: out of memory"),
                      f"status {result.returncode}, {message[:300]!r}")
            os.unlink(out)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
