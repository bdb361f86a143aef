#!/usr/bin/env python3
"""Writes a natjoin input whose join key is skewed, for tests/sql/run.sh and the
Dask figures in bench/README.md.

    skewed_input.py T_ROWS U_ROWS T_HOT U_HOT [ORDER]

join(t,u) (join(u,t) with ORDER "ut") over t(k,a) and u(k,b): T_HOT of t's rows and
U_HOT of u's have the key "hot", scattered among the others; the other rows have
the keys k0, k1, ... in their table's order, so that those of t and u match one to
one as far as the shorter list reaches. Values of a and b differ from row to row, so that the order of the result
shows.
"""

import random
import sys


def table(name, column, rows, hot, draw):
    hot_rows = set(draw.sample(range(rows), hot))
    lines = ["%s(k,%s)" % (name, column)]
    cold = 0
    for row in range(rows):
        if row in hot_rows:
            key = "hot"
        else:
            key = "k%d" % cold
            cold += 1
        lines.append("%s,%s%d" % (key, column, draw.randrange(10 * rows)))
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit("usage: skewed_input.py T_ROWS U_ROWS T_HOT U_HOT [tu|ut]")
    t_rows, u_rows, t_hot, u_hot = (int(word) for word in sys.argv[1:5])
    order = sys.argv[5] if len(sys.argv) == 6 else "tu"
    draw = random.Random(23)
    blocks = {"t": table("t", "a", t_rows, t_hot, draw), "u": table("u", "b", u_rows, u_hot, draw)}
    sys.stdout.write("join(%s,%s)\n\n%s\n%s" % (order[0], order[1], blocks["t"], blocks["u"]))


if __name__ == "__main__":
    main()
