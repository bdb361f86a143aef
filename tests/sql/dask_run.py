"""Runs the query.py of each folder named on the command line on a running Dask
cluster, in this one Python process (a process start costs seconds). Used by
tests/sql/engine.sh, which runs it on the client's host where the cluster has hosts of
its own; a failure is reported on standard error as "DIR/query.py: ...".

    [NATJOIN_DASK_STEP_BYTES=N] python3 dask_run.py SCHEDULER_ADDRESS PARTITION_BYTES DIR...

Each folder's tables are cut into partitions of at most PARTITION_BYTES, and into
about eight for the largest table where that is more, so that also the small inputs
go through the cluster in several partitions; a step's rows in partitions of 256 KiB
(or PARTITION_BYTES, where larger), so that a large result of small tables does not
make thousands; NATJOIN_DASK_STEP_BYTES sets it instead (small steps make a heavy key
of small tables, as tests/sql/run.sh's skew cases need).
"""
import argparse
import glob
import os
import runpy
import sys
import traceback


def main():
    address, most_bytes, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    step_bytes = int(os.environ.get("NATJOIN_DASK_STEP_BYTES", "0"))
    failed = 0
    for folder in folders:
        program = runpy.run_path(folder + "/query.py", run_name="natjoin_query")
        largest = max([os.path.getsize(path) for path in glob.glob(folder + "/t*.csv")] + [0])
        partition_bytes = min(most_bytes, max(256, largest // 8))
        arguments = argparse.Namespace(scheduler=address, workers=1, memory_limit="auto",
                                       partition_bytes=partition_bytes,
                                       step_bytes=step_bytes or max(partition_bytes, 1 << 18),
                                       tls_ca_file=None, tls_cert=None, tls_key=None)
        try:
            program["run"](folder, arguments)
        except SystemExit as stop:
            failed += 1
            print("%s/query.py: exit status %s" % (folder, stop.code), file=sys.stderr)
        except Exception:
            failed += 1
            for line in traceback.format_exc().splitlines():
                print("%s/query.py: %s" % (folder, line), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
