#!/usr/bin/env python3
"""Times query.py, natjoin-sql's script for Dask, on clusters of 1, 2 and 4 workers.

    sql_dask.py --natjoin BIN --natjoin-sql BIN --result-block BIN --work DIR
                [--sizes M,L] [--reps N] [--workloads w2] [--workers 1,2,4]
                [--partition-bytes B] [--memory-limit BYTES] [--python /usr/bin/python3]
                [--baseline NATJOIN_SQL]

For each size and number of workers a scheduler and the workers (one thread each)
are started on 127.0.0.1, not timed, as PostgreSQL's server start is not in
sql_engines.py; the time is `python3 query.py --scheduler ...`, the client's whole
run. The workers' peak memory is the sum of each worker process's peak RSS
(VmHWM), read before the cluster stops; every result is checked against natjoin's.
With --baseline, the query.py of another natjoin-sql (an earlier build) runs on the
same cluster too, alternating with this one run by run (which goes first swaps each
run), and the table gives the median of the runs' ratios.
bench/sql_engines.sh --engines dask calls this; see bench/README.md.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sql_engines import SIZES, NAMES, block, check, timed, peak_rss  # noqa: E402


class Cluster:
    """A scheduler and `workers` workers on 127.0.0.1, no dashboard, no nanny."""

    def __init__(self, python, workers, memory_limit):
        self.folder = tempfile.mkdtemp(prefix="natjoin-dask-bench.")
        address_file = os.path.join(self.folder, "scheduler.json")
        http = ["--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
        log = open(os.path.join(self.folder, "log"), "w")
        self.processes = [subprocess.Popen(
            [python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--scheduler-file", address_file] + http, stdout=log, stderr=log)]
        for _ in range(100):
            if os.path.exists(address_file) and os.path.getsize(address_file) > 0:
                break
            time.sleep(0.1)
        with open(address_file) as f:
            self.address = json.load(f)["address"]
        for k in range(workers):
            self.processes.append(subprocess.Popen(
                [python, "-m", "distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                 "--no-nanny", "--nthreads", "1", "--memory-limit", memory_limit,
                 "--local-directory", os.path.join(self.folder, "w%d" % k)] + http,
                stdout=log, stderr=log))
        subprocess.run([python, "-c", "import sys, distributed\n"
                        "c = distributed.Client(sys.argv[1], timeout=30)\n"
                        "c.wait_for_workers(int(sys.argv[2]), timeout=60)\nc.close()",
                        self.address, str(workers)], check=True)

    def workers_peak_rss(self):
        total = 0
        for process in self.processes[1:]:
            with open("/proc/%d/status" % process.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1]) * 1024
        return total

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:  # a worker may hang in its shutdown
                process.kill()
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def measure(args, workload, size):
    case = os.path.join(args.work, "%s_%s" % (workload, size))
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), workload, str(SIZES[size]), case],
                   check=True, stdout=subprocess.DEVNULL)
    input_path = os.path.join(case, "input.txt")
    out_path = os.path.join(case, "out.txt")
    natjoin_s = []
    for _ in range(args.reps):
        wall, status, output = timed([args.natjoin, input_path, out_path])
        check(status == 0, "natjoin failed", output)
        natjoin_s.append(wall)
    expected = block(args, "--output", out_path)
    scripts = {}
    for name, program in (("query.py", args.natjoin_sql), ("baseline", args.baseline)):
        if program:
            scripts[name] = os.path.join(case, "dask_" + name)
            wall, status, output = timed([program, "--engine", "dask", input_path, scripts[name]])
            check(status == 0, "natjoin-sql failed", output)
            if name == "query.py":
                sql_wall = wall
    rows = []
    for workers in args.workers:
        cluster = Cluster(args.python, workers, args.memory_limit)
        try:
            times = {name: [] for name in scripts}
            client_rss = 0
            for rep in range(args.reps):
                order = list(scripts) if rep % 2 == 0 else list(reversed(scripts))
                for name in order:
                    run, rss = run_query(args, cluster, scripts[name], case, expected,
                                         "%s %s" % (workload, size))
                    times[name].append(run)
                    if name == "query.py":
                        client_rss = max(client_rss, rss)
            row = {"workload": workload, "size": size, "workers": workers,
                   "rows": expected.count(b"\n") - 1, "natjoin": statistics.median(natjoin_s),
                   "natjoin_sql": sql_wall, "dask": statistics.median(times["query.py"]),
                   "runs": times["query.py"], "client_rss": client_rss,
                   "workers_rss": cluster.workers_peak_rss()}
            if "baseline" in times:
                row["baseline"] = statistics.median(times["baseline"])
                row["ratio"] = statistics.median(
                    a / b for a, b in zip(times["query.py"], times["baseline"]))
            rows.append(row)
        finally:
            cluster.stop()
    shutil.rmtree(case)
    return rows


def run_query(args, cluster, sql_dir, case, expected, what):
    """One run of sql_dir's query.py on the cluster, its result checked: (seconds, client RSS)."""
    rss_path = os.path.join(case, "rss")
    run, status, output = timed(
        ["bash", "-c", 'cd "$1" && shift && exec "$@"', "-", sql_dir, args.python,
         "query.py", "--scheduler", cluster.address,
         "--partition-bytes", str(args.partition_bytes)], rss_path)
    check(status == 0, "query.py failed on %s" % what, output)
    got = block(args, "--csv", os.path.join(sql_dir, "result.csv"))
    check(got == expected, "Dask's result differs from natjoin's on %s (%s)" % (what, sql_dir))
    os.remove(os.path.join(sql_dir, "result.csv"))
    return run, peak_rss(rss_path)


def print_table(rows):
    baseline = "baseline" in rows[0] if rows else False
    head = ["workload", "size", "result rows", "workers", "natjoin s", "natjoin-sql s",
            "query.py s", "runs s", "query.py / natjoin"]
    head += ["baseline s", "query.py / baseline"] if baseline else []
    head += ["workers' peak RSS MB (sum)", "client peak RSS MB", "same result"]
    lines = [head]
    for r in rows:
        line = [NAMES[r["workload"]], r["size"], str(r["rows"]), str(r["workers"]),
                "%.3f" % r["natjoin"], "%.3f" % r["natjoin_sql"], "%.2f" % r["dask"],
                " ".join("%.1f" % t for t in r["runs"]), "%.1f" % (r["dask"] / r["natjoin"])]
        line += ["%.2f" % r["baseline"], "%.2f" % r["ratio"]] if baseline else []
        line += ["%.0f" % (r["workers_rss"] / 2**20), "%.0f" % (r["client_rss"] / 2**20), "yes"]
        lines.append(line)
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    fmt = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(fmt(lines[0]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for line in lines[1:]:
        print(fmt(line))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--natjoin", required=True)
    ap.add_argument("--natjoin-sql", required=True)
    ap.add_argument("--result-block", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="M,L")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--workloads", default="w2")
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--partition-bytes", type=int, default=4 << 20)
    ap.add_argument("--memory-limit", default="0")
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--baseline", metavar="NATJOIN_SQL")
    args = ap.parse_args(argv[1:])
    args.workers = [int(n) for n in args.workers.split(",")]
    rows = []
    for size in args.sizes.split(","):
        for workload in args.workloads.split(","):
            print("== dask %s %s" % (workload, size), file=sys.stderr, flush=True)
            rows += measure(args, workload, size)
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
