#!/bin/sh
# Runs every case under CASES_DIR through the real binary.
#
#   tests/cases/run.sh BINARY CASES_DIR [NAME...]
#
# A case is a directory holding
#   input.txt     the input file
#   expected.txt  the exact output file
#   stdout.txt    the exact standard output (may be empty)
#   status        the exit status
# The input is copied into a fresh directory and the tool runs there as
# `natjoin input.txt output.txt`, so messages name "input.txt". Standard error
# must stay empty and input.txt must be unchanged. With NAMEs, only those cases run.
set -u
. "$(dirname "$0")/../lib/check.sh" || exit 2

if [ $# -lt 2 ]; then
    echo "usage: $0 BINARY CASES_DIR [NAME...]" >&2
    exit 2
fi
binary=$1
cases=$2
shift 2
case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
if [ ! -x "$binary" ]; then
    echo "run_cases: $binary is not an executable" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-cases.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT


# Shows both files with line ends and control bytes made visible.
show_diff() {
    label=$1 want=$2 got=$3
    echo "  $label differs (- expected, + actual; \$ marks a line end):"
    cat -A "$want" >"$work/want.vis"
    cat -A "$got" >"$work/got.vis"
    diff -u "$work/want.vis" "$work/got.vis" | sed -e '1,2d' -e 's/^/    /'
}

run_case() {
    dir=$1
    name=$(basename "$dir")
    problems=""
    for f in input.txt expected.txt stdout.txt status; do
        if [ ! -f "$dir/$f" ]; then
            check_fail "$name" "the case has no $f"
            return
        fi
    done
    run="$work/$name"
    mkdir "$run"
    cp "$dir/input.txt" "$run/input.txt"
    (cd "$run" && exec "$binary" input.txt output.txt >"$work/stdout" 2>"$work/stderr")
    status=$?
    want_status=$(tr -d ' \n\r\t' <"$dir/status")

    report="$work/report"
    : >"$report"
    if [ "$status" != "$want_status" ]; then
        echo "  exit status $status, expected $want_status" >>"$report"
    fi
    if ! cmp -s "$dir/stdout.txt" "$work/stdout"; then
        show_diff "standard output" "$dir/stdout.txt" "$work/stdout" >>"$report"
    fi
    if [ -s "$work/stderr" ]; then
        echo "  standard error is not empty:" >>"$report"
        sed 's/^/    /' "$work/stderr" >>"$report"
    fi
    if [ ! -f "$run/output.txt" ]; then
        echo "  no output file was created" >>"$report"
    elif ! cmp -s "$dir/expected.txt" "$run/output.txt"; then
        show_diff "output file" "$dir/expected.txt" "$run/output.txt" >>"$report"
    fi
    if ! cmp -s "$dir/input.txt" "$run/input.txt"; then
        echo "  input.txt was changed" >>"$report"
    fi

    if [ -s "$report" ]; then
        check_fail "$name" "$(cat "$report")"
    else
        check_pass "$name"
    fi
    rm -rf "$run"
}

if [ $# -gt 0 ]; then
    for name in "$@"; do run_case "$cases/$name"; done
else
    for dir in "$cases"/*/; do
        [ -d "$dir" ] || continue
        run_case "${dir%/}"
    done
fi

check_summary
