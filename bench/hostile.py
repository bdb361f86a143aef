#!/usr/bin/env python3
"""W6 hostile keys: what keys that collide in the join's hash cost natjoin.

    hostile.py [--sizes M,L] [--reps N] [--before BIN] [--before-timeout S]

(a) The W1 input (gen.py) run by natjoin_one_hash, a benchmark-only build in
    which every key hashes to the same value, against the normal build.
(b) W1's shape with 16-byte customer keys that all share one hash under the
    unkeyed hash that natjoin used up to commit 97a8b8b (a build of that
    commit is given as --before), and the same shape with random 16-byte
    keys: the earlier build and this one on both, in paired runs where the
    earlier build takes less than a minute, else one run of it.

SIZES are M and L, as in measure.py, or numbers of orders.

Builds natjoin and natjoin_one_hash (release preset) into bench/build/ (or
$NATJOIN_BENCH_BUILD). Every run's output is checked against the first one's.
See bench/README.md for the figures.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIZES = {"M": 100_000, "L": 1_000_000}

# The row hash of the earlier build, for one key column: add_text from a zero
# state, then mix. Keys crafted against it share all 64 bits of the hash.
MASK = (1 << 64) - 1
ODD = 0x9E3779B97F4A7C15
ODD_INVERSE = pow(ODD, -1, 1 << 64)
TARGET = 0x0123456789ABCDEF  # the state before mix that every crafted key reaches
FORBIDDEN = {0, ord(","), ord("\n"), ord("\r")}


def step(h, word):
    h = ((h ^ word) * ODD) & MASK
    return h ^ (h >> 32)


def mix(h):
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & MASK
    h ^= h >> 33
    h = (h * 0xC4CEB9FE1A85EC53) & MASK
    return h ^ (h >> 33)


def old_hash(key):
    h = (16 * ODD) & MASK
    for i in range(0, 16, 8):
        h = step(h, int.from_bytes(key[i:i + 8], "little"))
    return mix(h)


def crafted_keys(count, rng):
    """`count` distinct 16-byte values that all hash to mix(TARGET): the first 8
    bytes are free, the last 8 solve the last round backwards."""
    before_last = TARGET ^ (TARGET >> 32)  # undoes h ^= h >> 32
    keys, seen = [], set()
    while len(keys) < count:
        first = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(8))
        if first in seen:
            continue
        h = step((16 * ODD) & MASK, int.from_bytes(first, "little"))
        second = (((before_last * ODD_INVERSE) & MASK) ^ h).to_bytes(8, "little")
        if FORBIDDEN.isdisjoint(second):
            seen.add(first)
            keys.append(first + second)
    assert all(old_hash(k) == mix(TARGET) for k in keys)
    return keys


def random_keys(count, rng):
    allowed = bytes(b for b in range(256) if b not in FORBIDDEN)
    keys, seen = [], set()
    while len(keys) < count:
        key = bytes(rng.choice(allowed) for _ in range(16))
        if key not in seen:
            seen.add(key)
            keys.append(key)
    return keys


def write_orders(path, keys, n, rng):
    """W1's shape: orders(order_id, customer_id, amount), n rows, each matching
    one of customers(customer_id, name, city), whose ids are `keys`."""
    with open(path, "wb") as f:
        f.write(b"join(orders,customers)\norders(order_id, customer_id, amount)\n")
        for i in range(n):
            f.write(b"o%08d,%s,%d.%02d\n" % (i, rng.choice(keys), rng.randrange(1000),
                                             rng.randrange(100)))
        f.write(b"\ncustomers(customer_id, name, city)\n")
        for i, key in enumerate(keys):
            f.write(b"%s,n%07d,city%d\n" % (key, i, i % 20))
        f.write(b"\n")


def run(argv, out, timeout=None):
    start = time.perf_counter()
    try:
        status = subprocess.run(argv + [out], stdout=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None
    if status != 0:
        raise SystemExit("%s exited with %d" % (" ".join(argv), status))
    return time.perf_counter() - start


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


class Timer:
    """Runs commands on one input; checks every output against the first."""

    def __init__(self, work, input_path):
        self.work, self.input = work, input_path
        self.reference = None

    def once(self, binary, timeout=None):
        out = os.path.join(self.work, "out.txt")
        seconds = run([binary, self.input], out, timeout)
        if seconds is None:
            return None
        if self.reference is None:
            self.reference = os.path.join(self.work, "reference.txt")
            shutil.copyfile(out, self.reference)
        elif not same_file(out, self.reference):
            raise SystemExit("%s wrote another output for %s" % (binary, self.input))
        return seconds

    def paired(self, a, b, reps):
        """Median seconds of a and of b, and the median of the per-pair ratios a/b."""
        self.once(a), self.once(b)  # warm-up
        pairs = [(self.once(a), self.once(b)) for _ in range(reps)]
        return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                statistics.median(p[0] / p[1] for p in pairs))


def rows_of(size):
    return SIZES[size] if size in SIZES else int(size)


def one_hash_rows(bins, work, sizes, reps):
    rows = []
    for size in sizes:
        folder = os.path.join(work, "w1" + size)
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), "w1", str(rows_of(size)),
                        folder], check=True)
        t = Timer(folder, os.path.join(folder, "input.txt"))
        one, normal, ratio = t.paired(bins["one_hash"], bins["natjoin"], reps)
        rows.append((size, normal, one, ratio))
    return rows


def crafted_rows(bins, work, sizes, reps, before, before_timeout):
    rows = []
    for size in sizes:
        n = rows_of(size)
        for kind, make in (("crafted", crafted_keys), ("random", random_keys)):
            rng = random.Random("w6/%s/%d" % (kind, n))
            folder = os.path.join(work, "w6%s%s" % (kind, size))
            os.makedirs(folder)
            write_orders(os.path.join(folder, "input.txt"), make(n // 10, rng), n, rng)
            t = Timer(folder, os.path.join(folder, "input.txt"))
            earlier = t.once(before, before_timeout) if before else None
            if earlier is not None and earlier < 60:  # fast enough for paired runs
                after, earlier, _ = t.paired(bins["natjoin"], before, reps)
            else:  # one run of the earlier build says enough
                after = statistics.median(t.once(bins["natjoin"]) for _ in range(reps))
            rows.append((kind, size, n // 10, os.path.getsize(t.input), earlier, after))
    return rows


def build():
    folder = os.environ.get("NATJOIN_BENCH_BUILD", os.path.join(HERE, "build"))
    # As bench/run.sh: the release preset, from which the package is made.
    subprocess.run(["cmake", "-S", ROOT, "--preset", "release", "-B", folder,
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "-j4", "--target", "natjoin",
                    "natjoin_one_hash"], check=True, stdout=subprocess.DEVNULL)
    return {"natjoin": os.path.join(folder, "natjoin"),
            "one_hash": os.path.join(folder, "bench", "natjoin_one_hash")}


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", default="M,L")
    ap.add_argument("--reps", type=int, default=11)
    ap.add_argument("--before", help="a natjoin built from an earlier commit, for (b)")
    ap.add_argument("--before-timeout", type=float, default=600,
                    help="seconds after which a run of --before is stopped")
    a = ap.parse_args(argv[1:])
    sizes = a.sizes.split(",")
    bins = build()
    work = tempfile.mkdtemp(prefix="natjoin-hostile.")
    try:
        print("(a) W1, every key with one hash, against the normal build; "
              "median of %d paired runs" % a.reps)
        print("| size | normal s | one hash s | one hash/normal | target |")
        print("|---|---|---|---|---|")
        for size, normal, one, ratio in one_hash_rows(bins, work, sizes, a.reps):
            print("| %s | %.3f | %.3f | %.2f | %s <= 1.5 |" % (
                size, normal, one, ratio, "met" if ratio <= 1.5 else "MISS"))
        print()
        print("(b) W1's shape, 16-byte customer keys; median seconds, paired where "
              "the earlier build takes less than a minute")
        print("| keys | size | customers | input MB | before s | after s |")
        print("|---|---|---|---|---|---|")
        for kind, size, customers, nbytes, earlier, after in crafted_rows(
                bins, work, sizes, a.reps, a.before, a.before_timeout):
            shown = ("> %.0f (stopped)" % a.before_timeout if earlier is None else
                     "%.3f" % earlier) if a.before else "-"
            print("| %s | %s | %d | %.1f | %s | %.3f |" % (
                kind, size, customers, nbytes / 1e6, shown, after))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
