#!/usr/bin/env python3
"""Times natjoin against natjoin-sql plus each engine's run of its script.

    sql_engines.py --natjoin BIN --natjoin-sql BIN --result-block BIN --work DIR
                   [--sizes M,L] [--reps N] [--workloads w1,...] [--engines sqlite,...]

bench/sql_engines.sh builds the programs, installs and starts the engines (the
PostgreSQL server start is not timed) and calls this; see bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE_SH = os.path.join(os.path.dirname(HERE), "tests", "sql", "engine.sh")
RUN_SCRIPT = 'source "$0" && engine_run "$1" "$2"'
SIZES = {"M": 100_000, "L": 1_000_000}
NAMES = {"w1": "W1 foreign key", "w2": "W2 chain", "w3": "W3 single table",
         "w4": "W4 cross product", "w5": "W5 many to many"}


def timed(argv, rss_path=None):
    """Runs argv to its end; returns (wall seconds, status, output). With
    rss_path, runs it under /usr/bin/time, which writes argv's own peak RSS there."""
    if rss_path:
        argv = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss_path] + argv
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return time.perf_counter() - start, done.returncode, done.stdout


def peak_rss(rss_path):
    with open(rss_path) as f:
        return int(f.read().split()[-1]) * 1024


def check(ok, what, output=b""):
    if not ok:
        sys.stdout.buffer.write(output[-2000:])
        raise SystemExit("sql_engines: " + what)


def block(args, mode, path):
    done = subprocess.run([args.result_block, mode, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    check(done.returncode == 0, "%s: %s" % (path, done.stderr.decode(errors="replace").strip()))
    return done.stdout


def measure(args, workload, size):
    """One row of the table: the medians over args.reps runs of everything."""
    case = os.path.join(args.work, "%s_%s" % (workload, size))
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), workload, str(SIZES[size]), case],
                   check=True)
    input_path = os.path.join(case, "input.txt")
    out_path = os.path.join(case, "out.txt")
    sql_dir = os.path.join(case, "sql")
    natjoin_s, sql_s, sql_rss = [], {e: [] for e in args.engines}, 0
    engine_s = {e: [] for e in args.engines}
    expected = None
    for _ in range(args.reps):
        wall, status, output = timed([args.natjoin, input_path, out_path])
        check(status == 0, "natjoin failed on %s %s" % (workload, size), output)
        natjoin_s.append(wall)
        if expected is None:
            expected = block(args, "--output", out_path)
        for engine in args.engines:
            shutil.rmtree(sql_dir, ignore_errors=True)
            rss_path = os.path.join(case, "rss")
            wall, status, output = timed(
                [args.natjoin_sql, "--engine", engine, input_path, sql_dir], rss_path)
            check(status == 0, "natjoin-sql failed on %s %s" % (workload, size), output)
            sql_s[engine].append(wall)
            sql_rss = max(sql_rss, peak_rss(rss_path))
            wall, status, output = timed(["bash", "-c", RUN_SCRIPT, ENGINE_SH, engine, sql_dir])
            check(status == 0, "%s failed on %s %s" % (engine, workload, size), output)
            engine_s[engine].append(wall)
            got = block(args, "--csv", os.path.join(sql_dir, "result.csv"))
            check(got == expected, "%s's result differs from natjoin's on %s %s" % (engine, workload, size))
    input_mb = os.path.getsize(input_path) / 1e6
    shutil.rmtree(case)
    return {"workload": workload, "size": size, "rows": expected.count(b"\n") - 1,
           "input_mb": input_mb,
           "natjoin": statistics.median(natjoin_s), "sql_rss": sql_rss,
           "sql": {e: statistics.median(sql_s[e]) for e in args.engines},
           "engine": {e: statistics.median(engine_s[e]) for e in args.engines},
           "ratio": {e: statistics.median((s + r) / n for s, r, n in
                                          zip(sql_s[e], engine_s[e], natjoin_s)) for e in args.engines}}


def print_table(rows, engines):
    head = ["workload", "size", "result rows", "natjoin s", "natjoin-sql s"]
    head += ["%s s" % e for e in engines]
    head += ["(sql+%s)/natjoin" % e for e in engines]
    head += ["natjoin-sql peak RSS MB", "same result"]
    lines = [head]
    for r in rows:
        sql_all = statistics.median(r["sql"][e] for e in engines)
        cells = [NAMES[r["workload"]], r["size"], str(r["rows"]), "%.3f" % r["natjoin"], "%.3f" % sql_all]
        cells += ["%.3f" % r["engine"][e] for e in engines]
        cells += ["%.2f" % r["ratio"][e] for e in engines]
        cells += ["%.1f" % (r["sql_rss"] / 2**20), "yes"]
        lines.append(cells)
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    fmt = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(fmt(lines[0]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines[1:]:
        print(fmt(line))


def print_targets(rows, engines):
    print("```")
    for r in rows:
        if r["size"] == "L":
            mb = r["sql_rss"] / 2**20
            print("%-4s natjoin-sql peak RSS < 32 MB   %s L  %.1f MB" %
                  ("met" if mb < 32 else "MISS", r["workload"].upper(), mb))
    by_key = {(r["workload"], r["size"]): r for r in rows}
    for r in rows:
        m = by_key.get((r["workload"], "M"))
        if r["size"] != "L" or not m:
            continue
        # natjoin-sql's own time, in its run for the first engine.
        per_m = m["sql"][engines[0]] / m["input_mb"]
        per_l = r["sql"][engines[0]] / r["input_mb"]
        print("%-4s natjoin-sql s/MB L <= 1.5 x M  %s  %.2f (%.1f -> %.1f ms per input MB)" %
              ("met" if per_l <= 1.5 * per_m else "MISS", r["workload"].upper(),
               per_l / per_m, 1000 * per_m, 1000 * per_l))
    print("```")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--natjoin-sql", required=True)
    ap.add_argument("--result-block", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="M,L")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--workloads", default="w1,w2,w3,w4,w5")
    ap.add_argument("--engines", default="sqlite,postgres,duckdb")
    args = ap.parse_args(argv[1:])
    args.engines = args.engines.split(",")
    rows = []
    for size in args.sizes.split(","):
        for workload in args.workloads.split(","):
            print("== %s %s" % (workload, size), file=sys.stderr, flush=True)
            rows.append(measure(args, workload, size))
    print_table(rows, args.engines)
    print()
    print_targets(rows, args.engines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
