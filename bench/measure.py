#!/usr/bin/env python3
"""Times natjoin, the floor and sqlite3 on generated inputs; prints the table.

    measure.py --natjoin BIN --floor BIN --sqlite3 BIN --work DIR
               [--sizes M,L] [--reps N] [--workloads w1,w2,...] [--tsv FILE]
               [--baseline BIN] [--cpus LIST] [--no-sqlite] [--json PATH]

--baseline times a second natjoin build in the same paired runs (natjoin/baseline).
--cpus pins every timed program alike with taskset (e.g. 0,1 or 0).
--json writes the results as JSON (described in bench/README.md).

bench/run.sh calls it after building; see bench/README.md for what is measured.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"M": 100_000, "L": 1_000_000, "XL": 10_000_000}
WORKLOADS = ["w1", "w2", "w3", "w4", "w5"]
XL_WORKLOADS = ["w1", "w2"]  # at 10M rows the others' results are out of proportion
NAMES = {"w1": "W1 foreign key", "w2": "W2 chain", "w3": "W3 single table",
         "w4": "W4 cross product", "w5": "W5 many to many"}


PIN = []  # taskset prefix, set from --cpus
STEAL_CPUS = None  # the CPUs whose steal time is counted (None: all), from --cpus


def cpu_list(text):
    """The CPUs of a taskset list such as 0,1 or 0-3,8."""
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def steal_ms():
    """Time the hypervisor has run something else while the counted CPUs wanted
    to run (the steal column of /proc/stat), in ms since boot; None where there
    is no such file."""
    try:
        with open("/proc/stat") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    ticks = 0
    for line in lines:
        name, *fields = line.split()
        if name.startswith("cpu") and name != "cpu" and len(fields) >= 8:
            if STEAL_CPUS is None or int(name[3:]) in STEAL_CPUS:
                ticks += int(fields[7])
    return 1000.0 * ticks / os.sysconf("SC_CLK_TCK")


def run_timed(argv, cwd=None, stdin=None):
    """Runs argv to its end under /usr/bin/time, which reports the peak RSS of
    argv alone (the peak of a child that Python forks itself would include the
    Python process's own pages from before the exec). Returns (wall seconds,
    peak RSS bytes, status, stdout, steal ms during the run or None)."""
    out_path = os.path.join(cwd or ".", ".stdout")
    rss_path = os.path.join(cwd or ".", ".rss")
    with open(out_path, "wb") as out:
        fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            steal_before = steal_ms()
            start = time.perf_counter()
            status = subprocess.run([TIME, "-q", "-f", "%M", "-o", rss_path] + PIN + argv, cwd=cwd,
                                    stdin=fin, stdout=out, stderr=subprocess.STDOUT).returncode
            wall = time.perf_counter() - start
            steal_after = steal_ms()
        finally:
            if stdin:
                fin.close()
    with open(out_path, "rb") as f:
        text = f.read()
    with open(rss_path) as f:
        rss_kb = int(f.read().split()[-1])
    steal = None if steal_before is None else steal_after - steal_before
    return wall, rss_kb * 1024, status, text, steal


def result_rows(path):
    """Rows of the `result` table at the end of a natjoin output file, one
    tuple per row, in natjoin's column order; also the header's columns."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.rfind(b"\nresult(")
    if at < 0:
        raise SystemExit("%s: no result table in the output" % path)
    lines = data[at + 1:].split(b"\n")
    cols = lines[0][len(b"result("):-1].split(b",")
    rows = []
    for line in lines[1:]:
        if not line:
            break
        rows.append(line)
    return cols, rows


def peer_rows(path, peer_cols, cols):
    """sqlite3's CSV rows, reordered into natjoin's column order."""
    index = [peer_cols.index(c) for c in cols]
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    rows = []
    for line in lines:
        v = line.rstrip(b"\r").split(b",")
        rows.append(b",".join(v[i] for i in index))
    return rows


def peer_columns(d):
    """The column order of SELECT * over the NATURAL JOIN: the first table's
    columns, then each next table's columns not seen yet."""
    seen = []
    for t in open(os.path.join(d, "tables")).read().split():
        with open(os.path.join(d, t + ".csv"), "rb") as f:
            for c in f.readline().rstrip(b"\r\n").split(b","):
                if c not in seen:
                    seen.append(c)
    return seen


def write_peer_script(d):
    lines = [".bail on", ".mode csv"]
    for t in open(os.path.join(d, "tables")).read().split():
        lines.append(".import %s.csv %s" % (t, t))
    lines += [".headers off", ".output peer.csv"]
    with open(os.path.join(d, "query.sql")) as f:
        lines.append(f.read().strip())
    with open(os.path.join(d, "peer.sql"), "w") as f:
        f.write("\n".join(lines) + "\n")


def median_interval(xs):
    """The median of xs with its distribution-free 95% interval: the order statistics
    x(k) and x(n+1-k), with k the largest for which the binomial(n, 1/2) tail below k
    is at most 2.5%. (None, None) with fewer than 6 values, where no such k exists."""
    xs = sorted(xs)
    n = len(xs)
    tail, k = 0.0, 0
    for i in range(n):
        p = math.comb(n, i) / 2 ** n
        if tail + p > 0.025:
            break
        tail += p
        k = i + 1
    if k == 0:
        return None, None
    return xs[k - 1], xs[n - k]


def median_or_none(xs):
    return None if not xs or None in xs else statistics.median(xs)


def fmt_s(x):
    return "-" if x is None else "%.3f" % x


def fmt_r(x):
    return "-" if x is None else "%.2f" % x


def fmt_ci(ratio, interval):
    if ratio is None:
        return "-"
    if interval is None or interval[0] is None:
        return fmt_r(ratio)
    return "%.3f [%.3f, %.3f]" % (ratio, interval[0], interval[1])


def rss_budget(r):
    return 3 * r["in_bytes"] + 32 * 1024 * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--sqlite3", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="M,L")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--workloads", default=",".join(WORKLOADS))
    ap.add_argument("--baseline", help="a second natjoin build, timed beside the first")
    ap.add_argument("--cpus", help="pin every timed program to these CPUs (taskset -c)")
    ap.add_argument("--no-sqlite", action="store_true", help="leave sqlite3 out")
    ap.add_argument("--json", help="also write the results to this file as JSON")
    ap.add_argument("--tsv", help="also write the median seconds to FILE (see write_tsv)")
    a = ap.parse_args()
    if a.cpus:
        PIN[:] = ["taskset", "-c", a.cpus]
        global STEAL_CPUS
        STEAL_CPUS = cpu_list(a.cpus)

    results = []
    failures = []
    for size in a.sizes.split(","):
        n = SIZES[size]
        for w in a.workloads.split(","):
            if size == "XL" and w not in XL_WORKLOADS:
                print("  %s has no XL size (only %s)" % (NAMES[w], ", ".join(XL_WORKLOADS)),
                      file=sys.stderr)
                continue
            d = os.path.join(a.work, "%s-%s" % (w, size))
            t0 = time.perf_counter()
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), w, str(n), d],
                           check=True)
            gen_s = time.perf_counter() - t0
            inp = os.path.join(d, "input.txt")
            ref = os.path.join(d, "reference.txt")
            out = os.path.join(d, "out.txt")
            write_peer_script(d)

            # The reference copy of natjoin's output, which the floor writes.
            _, _, rc, text, _ = run_timed([a.natjoin, inp, ref], cwd=d)
            if rc != 0 or text:
                raise SystemExit("natjoin failed on %s (status %d): %s" % (d, rc, text[:200]))
            cols, rows = result_rows(ref)
            n_rows = len(rows)
            del rows  # hold nothing big while timing
            expected = int(open(os.path.join(d, "expected_rows")).read())
            if n_rows != expected:
                failures.append("%s %s: natjoin's result has %d rows, the generator expects %d"
                                % (w, size, n_rows, expected))
            in_bytes = os.path.getsize(inp)
            out_bytes = os.path.getsize(ref)
            with open(ref, "rb") as f:
                out_lines = f.read().count(b"\n")

            nj, fl, sq, rss, bl = [], [], [], [], []
            steal = {"nj": [], "fl": []}

            def time_natjoin(rep):
                s, m, rc, text, st = run_timed([a.natjoin, inp, out], cwd=d)
                steal["nj"].append(st)
                if rc != 0 or text:
                    raise SystemExit("natjoin failed on %s (status %d)" % (d, rc))
                nj.append(s)
                rss.append(m)
                if subprocess.run(["cmp", "-s", ref, out]).returncode != 0:
                    failures.append("%s %s: natjoin's output differs between two runs (run %d)"
                                    % (w, size, rep))

            def time_others():
                s, _, rc, text, st = run_timed([a.floor, inp, ref, out], cwd=d)
                steal["fl"].append(st)
                if rc != 0:
                    raise SystemExit("floor failed on %s: %s" % (d, text))
                fl.append(s)
                if a.baseline:
                    s, _, rc, text, _ = run_timed([a.baseline, inp, out], cwd=d)
                    if rc != 0 or text:
                        raise SystemExit("baseline natjoin failed on %s (status %d)" % (d, rc))
                    if subprocess.run(["cmp", "-s", ref, out]).returncode != 0:
                        failures.append("%s %s: the baseline's output differs from natjoin's"
                                        % (w, size))
                    bl.append(s)

            for rep in range(a.reps):
                # The order alternates, so that neither program always runs first.
                if rep % 2 == 0:
                    time_natjoin(rep)
                    time_others()
                else:
                    time_others()
                    time_natjoin(rep)
                if a.no_sqlite:
                    continue
                s, _, rc, text, _ = run_timed([a.sqlite3, ":memory:"], cwd=d,
                                           stdin=os.path.join(d, "peer.sql"))
                if rc != 0 or text:
                    raise SystemExit("sqlite3 failed on %s: %s" % (d, text[:300]))
                sq.append(s)

            # The peer must have computed the same join: same row count, and
            # the same rows as a multiset once its columns are put in order.
            _, rows = result_rows(ref)
            prows = [] if a.no_sqlite else peer_rows(os.path.join(d, "peer.csv"),
                                                     peer_columns(d), cols)
            same_rows = "yes"
            if a.no_sqlite:
                same_rows = "-"
            elif len(prows) != len(rows):
                failures.append("%s %s: sqlite3 gave %d rows, natjoin %d"
                                % (w, size, len(prows), len(rows)))
                same_rows = "NO"
            elif sorted(prows) != sorted(rows):
                failures.append("%s %s: sqlite3's rows differ from natjoin's" % (w, size))
                same_rows = "NO"
            del prows, rows

            r = dict(w=w, size=size, n=n, rows=n_rows, out_lines=out_lines,
                     nj=statistics.median(nj), fl=statistics.median(fl),
                     sq=statistics.median(sq) if sq else None, rss=max(rss),
                     # Ratios pair each run with the neighbouring runs of the
                     # others, which cancels most of the machine's slow drift.
                     r_fl=statistics.median(x / y for x, y in zip(nj, fl)),
                     r_sq=statistics.median(x / y for x, y in zip(nj, sq)) if sq else None,
                     fl_sq=statistics.median(x / y for x, y in zip(fl, sq)) if sq else None,
                     r_fl_ci=median_interval([x / y for x, y in zip(nj, fl)]),
                     bl=statistics.median(bl) if bl else None,
                     r_bl=statistics.median(x / y for x, y in zip(nj, bl)) if bl else None,
                     r_bl_ci=median_interval([x / y for x, y in zip(nj, bl)]) if bl else None,
                     bl_fl=statistics.median(x / y for x, y in zip(bl, fl)) if bl else None,
                     bl_fl_ci=median_interval([x / y for x, y in zip(bl, fl)]) if bl else None,
                     steal_nj=median_or_none(steal["nj"]),
                     steal_fl=median_or_none(steal["fl"]),
                     in_bytes=in_bytes,
                     out_bytes=out_bytes, same=same_rows, gen_s=gen_s)
            results.append(r)
            for f in os.listdir(d):
                if f.endswith(".txt") or f.endswith(".csv"):
                    os.remove(os.path.join(d, f))
            print("  %-16s %s  natjoin %s  floor %s  sqlite3 %s  baseline %s  (%d reps)"
                  % (NAMES[w], size, fmt_s(r["nj"]), fmt_s(r["fl"]), fmt_s(r["sq"]),
                     fmt_s(r["bl"]), a.reps), file=sys.stderr, flush=True)

    if a.json:
        with open(a.json, "w") as f:
            json.dump({"reps": a.reps, "cpus": a.cpus, "failures": failures,
                       "results": results}, f, indent=1)
    report(results, failures, a.reps)
    if a.tsv:
        write_tsv(results, a.tsv)
    return 1 if failures else 0


def report(results, failures, reps):
    mb = 1024 * 1024
    baseline = any(r["bl"] is not None for r in results)
    head = ["workload", "size", "result rows", "natjoin s", "floor s", "sqlite3 s"]
    head += ["baseline s"] if baseline else []
    head += ["natjoin/floor [95%]", "natjoin/sqlite3"]
    head += ["natjoin/baseline [95%]", "baseline/floor [95%]"] if baseline else []
    head += ["steal ms natjoin/floor", "peak RSS MB", "input MB", "RSS/(3in+32MB)", "same rows"]
    table = []
    for r in results:
        mark = " *" if r["fl_sq"] is not None and r["fl_sq"] < 0.75 else ""
        row = [NAMES[r["w"]], r["size"], str(r["rows"]), fmt_s(r["nj"]), fmt_s(r["fl"]),
               fmt_s(r["sq"])]
        row += [fmt_s(r["bl"])] if baseline else []
        row += [fmt_ci(r["r_fl"], r["r_fl_ci"]), fmt_r(r["r_sq"]) + mark]
        row += [fmt_ci(r["r_bl"], r["r_bl_ci"]), fmt_ci(r["bl_fl"], r["bl_fl_ci"])] if baseline else []
        row += ["-" if r["steal_nj"] is None else "%.0f/%.0f" % (r["steal_nj"], r["steal_fl"])]
        row += ["%.1f" % (r["rss"] / mb), "%.1f" % (r["in_bytes"] / mb),
                "%.2f" % (r["rss"] / rss_budget(r)), r["same"]]
        table.append(row)
    widths = [max(len(h), *(len(row[i]) for row in table)) for i, h in enumerate(head)]
    print("| " + " | ".join(h.ljust(widths[i]) for i, h in enumerate(head)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in table:
        print("| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(row)) + " |")
    print()
    print("Seconds: medians of %d runs each. Ratios: medians of the per-run ratios, each run"
          % reps)
    print("paired with the neighbouring runs of the others (the order alternating), with the")
    print("median's distribution-free 95% interval in brackets (from 6 pairs on). * : the")
    print("floor takes less than 0.75 of sqlite3's time (there natjoin should be faster than")
    print("sqlite3). Steal: the")
    print("median time per run that the hypervisor gave the CPUs used (all, or --cpus) to others.")
    print()

    checks = []
    by = {(r["w"], r["size"]): r for r in results}
    for r in results:
        ratio = r["r_fl"]
        checks.append(("natjoin/floor <= 1.05  %s %s" % (r["w"].upper(), r["size"]),
                       ratio <= 1.05, "%.3f" % ratio))
        if r["r_bl"] is not None:
            checks.append(("natjoin/baseline <= 1.02  %s %s" % (r["w"].upper(), r["size"]),
                           r["r_bl"] <= 1.02, "%.3f" % r["r_bl"]))
    for r in results:
        m = by.get((r["w"], "M"))
        if r["size"] == "L" and m:
            grow = (r["nj"] / r["out_lines"]) / (m["nj"] / m["out_lines"])
            checks.append(("s/line L <= 1.5 x M    %s" % r["w"].upper(), grow <= 1.5,
                           "%.2f (%.0f ns -> %.0f ns per output line)"
                           % (grow, 1e9 * m["nj"] / m["out_lines"],
                              1e9 * r["nj"] / r["out_lines"])))
    for r in results:
        if r["size"] in ("L", "XL"):
            checks.append(("RSS <= 3 in + 32 MB    %s %s" % (r["w"].upper(), r["size"]),
                           r["rss"] <= rss_budget(r), "%.2f of the budget" %
                           (r["rss"] / rss_budget(r))))
    for name, ok, detail in checks:
        print("%-4s %s  %s" % ("met" if ok else "MISS", name, detail))
    for f in failures:
        print("FAULT " + f)


def write_tsv(results, path):
    """The median seconds, one line per workload, size and program, under the header
    line `workload size program seconds` (tab-separated); bench/chart.py draws it."""
    with open(path, "w") as f:
        f.write("workload\tsize\tprogram\tseconds\n")
        for r in results:
            for program, key in (("natjoin", "nj"), ("floor", "fl"), ("sqlite3", "sq")):
                if r[key] is None:
                    continue
                f.write("%s\t%s\t%s\t%.6f\n" % (r["w"].upper(), r["size"], program, r[key]))


if __name__ == "__main__":
    sys.exit(main())
