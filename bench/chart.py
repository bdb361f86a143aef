#!/usr/bin/env python3
"""Draws the benchmark's median seconds as an SVG bar chart with gnuplot.

    chart.py RESULTS.tsv CHART.svg [--title TEXT]

RESULTS.tsv has the header line `workload size program seconds` and one
tab-separated line per workload, size and program (measure.py --tsv writes it).
The chart has one group of bars per workload and size, in the file's order, and
one bar per program (natjoin, the floor, each peer), on a log scale of seconds.
bench/run.sh calls it after measuring.
"""

import argparse
import math
import subprocess
import sys


def read_results(path):
    """Returns (groups, programs, seconds): the (workload, size) groups and the
    programs in order of first appearance, and seconds[(group, program)]."""
    groups, programs, seconds = [], [], {}
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header != ["workload", "size", "program", "seconds"]:
            raise SystemExit("%s: the header line is not: workload size program seconds" % path)
        for number, line in enumerate(f, start=2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4:
                raise SystemExit("%s:%d: expected 4 tab-separated fields" % (path, number))
            group, program = (fields[0], fields[1]), fields[2]
            value = float(fields[3])
            if not value > 0:
                raise SystemExit("%s:%d: seconds must be above 0 on a log scale" % (path, number))
            if group not in groups:
                groups.append(group)
            if program not in programs:
                programs.append(program)
            seconds[(group, program)] = value
    if not seconds:
        raise SystemExit("%s: no results" % path)
    return groups, programs, seconds


def quoted(text):
    """A gnuplot string literal for text."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def gnuplot_script(groups, programs, seconds, svg, title):
    low = 10 ** math.floor(math.log10(min(seconds.values())))
    high = 10 ** math.ceil(math.log10(max(seconds.values())))
    width = max(640, 60 + 28 * len(groups) * (len(programs) + 1))
    lines = [
        "set terminal svg size %d,420 font 'sans,12' background '#ffffff'" % width,
        "set output %s" % quoted(svg),
        "set title %s" % quoted(title),
        "set style data histogram",
        "set style histogram cluster gap 1",
        "set style fill solid 0.9 border -1",
        "set boxwidth 0.9",
        "set logscale y",
        "set yrange [%g:%g]" % (low, high),
        "set ylabel 'seconds (median, log scale)'",
        "set grid ytics mytics",
        "set xtics nomirror",
        "set key top left",
        "set datafile missing '-'",
        "$data << EOD",
        "\t".join(["group"] + [quoted(p) for p in programs]),
    ]
    for group in groups:
        cells = ["%.6f" % seconds[(group, p)] if (group, p) in seconds else "-"
                 for p in programs]
        lines.append("\t".join([quoted("%s %s" % group)] + cells))
    lines += [
        "EOD",
        "plot for [i=2:%d] $data using i:xtic(1) title columnheader(i)" % (len(programs) + 1),
    ]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results")
    ap.add_argument("svg")
    ap.add_argument("--title", default="natjoin benchmark")
    a = ap.parse_args()
    groups, programs, seconds = read_results(a.results)
    script = gnuplot_script(groups, programs, seconds, a.svg, a.title)
    done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if done.returncode != 0 or done.stderr.strip():
        sys.stderr.write(done.stderr)
        raise SystemExit("gnuplot failed (status %d)" % done.returncode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
