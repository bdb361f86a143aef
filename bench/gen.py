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


def w1(rng, n):
    nc = max(1, n // 10)
    cust_ids = ["c%07d" % i for i in range(nc)]
    customers = [(cid, word(rng, 8), rng.choice(CITIES)) for cid in cust_ids]
    rng.shuffle(customers)
    orders = [("o%08d" % i, cust_ids[rng.randrange(nc)],
               "%d.%02d" % (rng.randrange(1000), rng.randrange(100)))
              for i in range(n)]
    tables = [("orders", ["order_id", "customer_id", "amount"], orders),
              ("customers", ["customer_id", "name", "city"], customers)]
    return ["orders", "customers"], tables, n


def w2(rng, n):
    a = [("k%07d" % rng.randrange(n), "x%07d" % i) for i in range(n)]
    b = [("k%07d" % rng.randrange(n), "m%07d" % rng.randrange(n), "y%07d" % i)
         for i in range(n)]
    c = [("m%07d" % rng.randrange(n), "z%07d" % i) for i in range(n)]
    ca = Counter(k for k, _ in a)
    cc = Counter(k for k, _ in c)
    expected = sum(ca[k1] * cc[k2] for k1, k2, _ in b)
    tables = [("a", ["k1", "x"], a), ("b", ["k1", "k2", "y"], b),
              ("c", ["k2", "z"], c)]
    return ["a", "b", "c"], tables, expected


def w3(rng, n):
    t = [("r%08d" % i, word(rng, 6), str(rng.randrange(1000)),
          rng.choice(CITIES)) for i in range(n)]
    rng.shuffle(t)
    return ["t"], [("t", ["id", "tag", "score", "city"], t)], n


def w4(rng, n):
    s = max(1, math.isqrt(n))
    p = [("p%05d" % i, word(rng, 5)) for i in range(s)]
    q = [("q%05d" % i, str(rng.randrange(10 ** 6))) for i in range(s)]
    tables = [("p", ["pid", "pval"], p), ("q", ["qid", "qval"], q)]
    return ["p", "q"], tables, s * s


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
    return ["l", "r"], tables, expected


WORKLOADS = {"w1": w1, "w2": w2, "w3": w3, "w4": w4, "w5": w5}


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
    for tname, cols, rows in tables:
        assert len(set(rows)) == len(rows), "rows must be distinct"
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "input.txt"), "w", newline="\n") as f:
        f.write("join(%s)\n" % ",".join(query))
        for tname, cols, rows in tables:
            f.write("%s(%s)\n" % (tname, ", ".join(cols)))
            f.write("".join(",".join(r) + "\n" for r in rows))
            f.write("\n")
    for tname, cols, rows in tables:
        with open(os.path.join(outdir, tname + ".csv"), "w", newline="\n") as f:
            f.write(",".join(cols) + "\n")
            f.write("".join(",".join(r) + "\n" for r in rows))
    with open(os.path.join(outdir, "tables"), "w") as f:
        f.write("".join(t[0] + "\n" for t in tables))
    with open(os.path.join(outdir, "query.sql"), "w") as f:
        f.write(peer_query(query, tables))
    with open(os.path.join(outdir, "expected_rows"), "w") as f:
        f.write("%d\n" % expected)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
