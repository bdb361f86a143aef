"""Checks where the Dask cluster at ADDRESS runs, as its scheduler sees it: the
scheduler at SCHEDULER_HOST and one worker at each WORKER_HOST, each process listening
on its own address and 127.0.0.1 only, and that the workers took data from one another
over TCP (each from a worker other than itself, and every transfer from one of those
addresses). Prints one line saying so; status 1 and what differs on standard error if
not. Used by tests/sql/run.sh after the runs.

    python3 dask_hosts.py ADDRESS SCHEDULER_HOST WORKER_HOST...
"""
import sys
import urllib.parse

import distributed
import psutil


def host(address):
    return urllib.parse.urlsplit(address).hostname


def listening():
    return sorted({socket.laddr.ip for socket in psutil.Process().connections("inet")
                   if socket.status == psutil.CONN_LISTEN})


def transfers(dask_worker):
    return [(entry["who"], entry["total"]) for entry in dask_worker.transfer_incoming_log]


def main():
    address, scheduler_host, worker_hosts = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
    client = distributed.Client(address, timeout=30)
    info = client.scheduler_info()
    workers = sorted(info["workers"])
    wrong = []
    if host(info["address"]) != scheduler_host:
        wrong.append("the scheduler is at %s, not at %s" % (info["address"], scheduler_host))
    if sorted(host(worker) for worker in workers) != worker_hosts:
        wrong.append("the workers are at %s, not at %s" % (" ".join(workers), " ".join(worker_hosts)))
    where = dict(client.run(listening), **{info["address"]: client.run_on_scheduler(listening)})
    for process, addresses in sorted(where.items()):
        if set(addresses) - {host(process), "127.0.0.1"}:
            wrong.append("%s listens on %s" % (process, " ".join(addresses)))
    moved = 0
    for worker, log in client.run(transfers).items():
        sources = {source for source, _ in log}
        if not sources - {worker}:
            wrong.append("%s took no data from another worker" % worker)
        if sources - set(workers):
            wrong.append("%s took data from %s" % (worker, " ".join(sorted(sources - set(workers)))))
        moved += sum(total for _, total in log)
    client.close()
    for line in wrong:
        print("dask_hosts.py: " + line, file=sys.stderr)
    if wrong:
        return 1
    print("scheduler at %s, workers at %s, each listening there and on 127.0.0.1 only;"
          " %.1f MB passed between the workers"
          % (info["address"], " ".join(workers), moved / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
