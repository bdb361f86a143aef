#!/usr/bin/env bash
# Kills natjoin with SIGKILL at random moments of a many-to-many run (two tables of
# 100,000 rows sharing 10,000 keys, a result of 1,000,000 lines) and checks each time
# that the output file is empty or a prefix of the full output that ends with a line
# feed. The one cut allowed elsewhere: at a 4 KiB file offset, since Linux may stop a
# write between two pages of the page cache once SIGKILL is pending.
# Usage: bash tests/natjoin/faults/killed.sh BINARY [KILLS [SEED]]   (the seed is printed)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/check.sh" || exit 2

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 BINARY [KILLS [SEED]]"
  exit 2
fi
binary="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
kills="${2:-50}"
seed="${3:-$(( $(date +%s) % 32768 ))}"
work="$(mktemp -d "${TMPDIR:-/tmp}/natjoin-killed.XXXXXX")" || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

# Key i*7919 mod 10000 runs through every key once in each 10,000 rows.
awk 'BEGIN {
  n = 100000; print "join(l,r)"; print ""
  print "l(g, lv)"; for (i = 0; i < n; i++) printf "g%06d,l%07d\n", (i * 7919) % 10000, i
  print ""; print "r(g, rv)"; for (i = 0; i < n; i++) printf "g%06d,r%07d\n", (i * 7717) % 10000, i
}' >in.txt
start=$(date +%s%N)
"$binary" in.txt full.txt >stdout.txt 2>&1 || { echo "FAIL: the full run failed: $(head -c 300 stdout.txt)"; exit 1; }
full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$(wc -l <full.txt)" -eq 1200009 ] || { echo "FAIL: the full run wrote $(wc -l <full.txt) lines"; exit 1; }

echo "killing natjoin at $kills random moments of a ${full_ms} ms run, seed $seed"
RANDOM=$seed
page_cuts=0
for ((k = 1; k <= kills; k++)); do
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % (full_ms + 1) ))
  rm -f out.txt
  "$binary" in.txt out.txt >stdout.txt 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  size=$(stat -c %s out.txt 2>/dev/null || echo 0)
  why=""
  if [ "$size" -gt 0 ]; then
    if ! cmp -s -n "$size" out.txt full.txt; then
      why="is not a prefix of the full output"
    elif [ "$(tail -c 1 out.txt | od -An -tx1 | tr -d ' \n')" != 0a ]; then
      if [ $((size % 4096)) -eq 0 ]; then
        page_cuts=$((page_cuts + 1))
      else
        why="ends inside a line, at byte $size"
      fi
    fi
  fi
  if [ -n "$why" ]; then
    check_fail "kill $k after $delay_ms ms" "the file of $size bytes $why"
  else
    check_pass
  fi
done
echo "$kills kills, $page_cuts cut at a 4 KiB offset (seed $seed)"
check_summary
