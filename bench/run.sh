#!/usr/bin/env bash
# Runs natjoin's benchmark: builds the tool as the package ships it (the release
# preset) and the floor, generates the inputs, times natjoin, the floor and
# sqlite3, prints the table and draws it as a chart.
#
#   bench/run.sh              sizes M and L, 5 runs each (median)
#   bench/run.sh --quick      size M only, 3 runs each
#   bench/run.sh --reps N     N runs each
#   bench/run.sh --sizes L    one size only (M, L or XL: 10M rows a table, W1 and W2)
#   bench/run.sh --cpus 0,1   every timed program pinned to CPUs 0 and 1
#   bench/run.sh --baseline BIN   also time another natjoin build beside it
#   bench/run.sh --no-sqlite  leave sqlite3 out
#   bench/run.sh --json PATH  also write the results as JSON
#   bench/run.sh --chart F    the chart goes to F (default BUILD/chart.svg)
#   bench/run.sh --long-folds the long folds instead (2,000 to 20,000 tables, two
#                             shapes; with --reps, --cpus and --baseline)
#
# The build goes to bench/build/ (or $NATJOIN_BENCH_BUILD), with the medians
# in results.tsv; the inputs to a temporary folder that is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
sizes=M,L
reps=5
workloads=w1,w2,w3,w4,w5
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) sizes=M; reps=3 ;;
    --reps) reps=$2; shift ;;
    --workloads) workloads=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --cpus|--baseline|--json) extra+=("$1" "$2"); shift ;;
    --no-sqlite) extra+=("$1") ;;
    --chart) chart=$2; shift ;;
    --long-folds) long_folds=1 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (try --help)"; exit 2 ;;
  esac
  shift
done

# sqlite3 is the comparison; GNU time reports each run's peak RSS; gnuplot draws.
need() {  # need COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing $2" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
  else
    echo "$1 is needed; install it with: sudo apt-get install $2"
    exit 2
  fi
}
need sqlite3 sqlite3
need /usr/bin/time time
need taskset util-linux
need gnuplot gnuplot-nox
command -v python3 >/dev/null || { echo "python3 is needed: sudo apt-get install python3"; exit 2; }

build=${NATJOIN_BENCH_BUILD:-$here/build}
chart=${chart:-$build/chart.svg}
# The release preset is the configuration that the .deb is made from, so the timed
# binary has the package's compiler flags; the tests are not needed here.
echo "== building natjoin and natjoin_floor (release preset) in $build" >&2
cmake -S "$root" --preset release -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target natjoin natjoin_floor >/dev/null
flags=$(sed -n 's/^CMAKE_CXX_FLAGS\(_RELEASE\)\{0,1\}:STRING=//p' "$build/CMakeCache.txt" | xargs)

work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "${long_folds:-}" ]; then
  fold_args=(--natjoin "$build/natjoin" --work "$work" --reps "$reps")
  for ((i = 0; i < ${#extra[@]}; i++)); do
    case "${extra[i]}" in
      --cpus|--baseline) fold_args+=("${extra[i]}" "${extra[i + 1]}"); i=$((i + 1)) ;;
    esac
  done
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), long folds, $reps runs each" >&2
  status=0
  python3 "$here/long_folds.py" "${fold_args[@]}" || status=$?
  exit $status
fi

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(sqlite3 --version | cut -d' ' -f1-2 | sed 's/^/sqlite3 /')" >&2
echo "== $(g++ --version | head -n 1), flags $flags" >&2
echo "== sizes $sizes, $reps runs each, inputs in $work" >&2
status=0
rm -f "$build/results.tsv"
python3 "$here/measure.py" --natjoin "$build/natjoin" --floor "$build/bench/natjoin_floor" \
  --sqlite3 "$(command -v sqlite3)" --work "$work" --sizes "$sizes" --reps "$reps" \
  --workloads "$workloads" --tsv "$build/results.tsv" "${extra[@]}" || status=$?
if [ -s "$build/results.tsv" ]; then
  python3 "$here/chart.py" "$build/results.tsv" "$chart" \
    --title "natjoin benchmark, $(date -u '+%Y-%m-%d'), sizes $sizes, median of $reps runs"
  echo "== chart: $chart" >&2
fi
exit $status
