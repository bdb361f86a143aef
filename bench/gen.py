#!/usr/bin/env python3
"""Seeded generator of natjoin benchmark inputs.

    gen.py WORKLOAD ROWS OUTDIR [--seed S]

Writes into OUTDIR:
  input.txt       the natjoin input file (query line, then one block per table)
  TABLE.csv       each table as CSV with a header line, for the SQL peer
  query.sql       the peer's SELECT (the same natural join)
  expected_rows   the number of rows the joined result must have

Workloads (ROWS = N rows per table unless said otherwise):
  w1  foreign key   join(orders,customers): orders N rows, customers N/10,
                    every order matches exactly one customer
  w2  chain         join(a,b,c): a(k1,x), b(k1,k2,y), c(k2,z), N rows each,
                    keys drawn uniformly from N values (about one match per key)
  w3  single table  join(t): N distinct rows of 4 columns, joined with itself
  w4  cross product join(p,q): two tables of sqrt(N) rows, no shared column
  w5  many to many  join(l,r): N rows each, one key with N/10 values, each
                    value 10 times per table, so the result has 10*N rows
"""

import argparse
import array
import itertools
import math
import os
import random
import sys
from collections import Counter

CITIES = ["Aberdeen", "Bergen", "Cork", "Dijon", "Essen", "Faro", "Graz",
          "Haarlem", "Izmir", "Jena", "Kaunas", "Lund", "Malmo", "Nantes",
          "Oulu", "Porto", "Riga", "Split", "Turku", "Utrecht"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def word(rng, n):
    return "".join(rng.choice(LETTERS) for _ in range(n))


# Each workload returns the query, the tables as (name, columns, rows) and a function
# that gives the expected number of result rows once every table's rows have been
# taken, in order. Rows are drawn as they are taken, so that the large tables (orders
# of w1, all of w2) are never held whole; the RNG is called in the same order either way.


def w1(rng, n):
    nc = max(1, n // 10)
    cust_ids = ["c%07d" % i for i in range(nc)]
    customers = [(cid, word(rng, 8), rng.choice(CITIES)) for cid in cust_ids]
    rng.shuffle(customers)
    orders = (("o%08d" % i, cust_ids[rng.randrange(nc)],
               "%d.%02d" % (rng.randrange(1000), rng.randrange(100)))
              for i in range(n))
    tables = [("orders", ["order_id", "customer_id", "amount"], orders),
              ("customers", ["customer_id", "name", "city"], customers)]
    return ["orders", "customers"], tables, lambda: n


def w2(rng, n):
    # Keys are counted in arrays of 4-byte counts, not held as rows.
    ca, cc = array.array("I", bytes(4 * n)), array.array("I", bytes(4 * n))
    b_k1, b_k2 = array.array("I"), array.array("I")

    def a():
        for i in range(n):
            k = rng.randrange(n)
            ca[k] += 1
            yield ("k%07d" % k, "x%07d" % i)

    def b():
        for i in range(n):
            k1, k2 = rng.randrange(n), rng.randrange(n)
            b_k1.append(k1)
            b_k2.append(k2)
            yield ("k%07d" % k1, "m%07d" % k2, "y%07d" % i)

    def c():
        for i in range(n):
            k = rng.randrange(n)
            cc[k] += 1
            yield ("m%07d" % k, "z%07d" % i)

    def expected():
        return sum(ca[k1] * cc[k2] for k1, k2 in zip(b_k1, b_k2))

    tables = [("a", ["k1", "x"], a()), ("b", ["k1", "k2", "y"], b()),
              ("c", ["k2", "z"], c())]
    return ["a", "b", "c"], tables, expected


def w3(rng, n):
    t = [("r%08d" % i, word(rng, 6), str(rng.randrange(1000)),
          rng.choice(CITIES)) for i in range(n)]
    rng.shuffle(t)
    return ["t"], [("t", ["id", "tag", "score", "city"], t)], lambda: n


def w4(rng, n):
    s = max(1, math.isqrt(n))
    p = [("p%05d" % i, word(rng, 5)) for i in range(s)]
    q = [("q%05d" % i, str(rng.randrange(10 ** 6))) for i in range(s)]
    tables = [("p", ["pid", "pval"], p), ("q", ["qid", "qval"], q)]
    return ["p", "q"], tables, lambda: s * s


def w5(rng, n):
    nk = max(1, n // 10)

    def side(prefix):
        keys = ["g%06d" % (i % nk) for i in range(n)]
        rng.shuffle(keys)
        return [(k, "%s%07d" % (prefix, i)) for i, k in enumerate(keys)]

    l, r = side("l"), side("r")
    cl = Counter(k for k, _ in l)
    cr = Counter(k for k, _ in r)
    expected = sum(cl[k] * cr[k] for k in cl)
    tables = [("l", ["g", "lv"], l), ("r", ["g", "rv"], r)]
    return ["l", "r"], tables, lambda: expected


WORKLOADS = {"w1": w1, "w2": w2, "w3": w3, "w4": w4, "w5": w5}


def write_table(f, csv_path, tname, cols, rows):
    """Writes a table's block to `f` and its CSV file as its rows are drawn, a
    chunk of rows at a time; every row must be distinct."""
    seen = set() if isinstance(rows, list) else None  # drawn rows are distinct by their ids
    f.write("%s(%s)\n" % (tname, ", ".join(cols)))
    with open(csv_path, "w", newline="\n") as csv:
        csv.write(",".join(cols) + "\n")
        drawn = iter(rows)
        for chunk in iter(lambda: list(itertools.islice(drawn, 65536)), []):
            text = "".join(",".join(r) + "\n" for r in chunk)
            if seen is not None:
                seen.update(chunk)
            f.write(text)
            csv.write(text)
    assert seen is None or len(seen) == len(rows), "rows must be distinct"


def peer_query(query, tables):
    # natjoin evaluates join(join(join(T1,T1),T2),...). The self-join of T1 is
    # a no-op when T1's rows are distinct (they are in every workload), so the
    # peer joins T1 with itself only when the query names one table and the
    # self-join is all there is.
    if len(query) == 1:
        return "SELECT * FROM %s AS s1 NATURAL JOIN %s AS s2;\n" % (query[0], query[0])
    return "SELECT * FROM " + " NATURAL JOIN ".join(query) + ";\n"


def main(argv):
    ap = argparse.ArgumentParser(description="Writes one natjoin benchmark input.")
    ap.add_argument("workload", choices=sorted(WORKLOADS))
    ap.add_argument("rows", type=int)
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=20261220)
    a = ap.parse_args(argv[1:])
    name, n, outdir, seed = a.workload, a.rows, a.outdir, a.seed
    rng = random.Random("%s/%d/%d" % (name, n, seed))
    query, tables, expected = WORKLOADS[name](rng, n)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "input.txt"), "w", newline="\n") as f:
        f.write("join(%s)\n" % ",".join(query))
        for tname, cols, rows in tables:
            write_table(f, os.path.join(outdir, tname + ".csv"), tname, cols, rows)
            f.write("\n")
    with open(os.path.join(outdir, "tables"), "w") as f:
        f.write("".join(t[0] + "\n" for t in tables))
    with open(os.path.join(outdir, "query.sql"), "w") as f:
        f.write(peer_query(query, tables))
    with open(os.path.join(outdir, "expected_rows"), "w") as f:
        f.write("%d\n" % expected())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
