#!/usr/bin/env python3
"""Writes a natjoin input at the edge of an engine's limits, for tests/sql/run.sh.

    wide_input.py T_COLUMNS U_COLUMNS NAMES VALUE_BYTES [V_COLUMNS]

The query names t, then u (when U_COLUMNS > 0), then v, NAMES names in all:
join(t,u,v,v,...). t has columns a1..aT and u columns b1..bU, so u is a cross join
and the result has T + U columns; v is t's column a1 alone, so that a long fold
passes few columns from step to step but joins on one (or t's first V_COLUMNS
columns, so that each v joins on as many). Each table has two rows,
whose values are
VALUE_BYTES long, hold as many distinct bytes as they can (up to 52), and differ
between the two rows of a column; the first row sorts after the second, so an engine
that ordered by value instead of by row number would show it.
"""

import sys

LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def value(column, row, size):
    # LETTERS from place 2c + 1 for the first row, 2c for the second: the same case, so
    # the first row is the greater in bytes.
    start = (2 * column + 1 - row) % len(LETTERS)
    return ((LETTERS[start:] + LETTERS[:start]) * (size // len(LETTERS) + 1))[:size]


def block(name, prefix, columns, offset, size):
    lines = ["%s(%s)" % (name, ", ".join("%s%d" % (prefix, k) for k in range(1, columns + 1)))]
    for row in range(2):
        lines.append(",".join(value(offset + k, row, size) for k in range(columns)))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    t_columns, u_columns, names, size = (int(arg) for arg in argv[1:5])
    v_columns = int(argv[5]) if len(argv) == 6 else 1
    query = (["t"] + (["u"] if u_columns > 0 else []))[:names]
    query += ["v"] * (names - len(query))
    out = "join(%s)\n\n" % ",".join(query)
    out += block("t", "a", t_columns, 0, size)
    if "u" in query:
        out += "\n" + block("u", "b", u_columns, t_columns, size)
    if "v" in query:
        out += "\n" + block("v", "a", v_columns, 0, size)
    sys.stdout.write(out)


if __name__ == "__main__":
    main(sys.argv)
