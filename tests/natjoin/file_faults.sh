#!/bin/bash
# The command line and the files: arguments, missing or unusable input, input
# and output naming the same file, output that cannot be opened or written,
# input from a pipe, and running out of memory.
#
#   file_faults.sh BINARY
#
# Every check also requires standard error to stay empty.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh" || exit 2

if [ $# -ne 1 ]; then
    echo "usage: $0 BINARY" >&2
    exit 2
fi
binary=$1
case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
if [ ! -x "$binary" ]; then
    echo "file_faults: $binary is not an executable" >&2
    exit 2
fi

# The runs happen in $work/run; what the checks capture goes to $work itself.
work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-faults.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" && cd "$work/run" || exit 2

begin() { check_begin "$@"; }
problem() { check_problem "$@"; }
end() { check_end; }

# run ARGS...: runs the binary in the work directory; sets $status, and leaves
# standard output and error in $work/.stdout and $work/.stderr.
run() {
    "$binary" "$@" >"$work/.stdout" 2>"$work/.stderr"
    status=$?
}

expect_status() {
    [ "$status" -eq "$1" ] || problem "exit status $status, expected $1"
}

# expect_stdout TEXT: standard output is exactly TEXT and a line feed.
expect_stdout() {
    printf '%s\n' "$1" >"$work/.want"
    compare_stdout
}

expect_no_stdout() {
    : >"$work/.want"
    compare_stdout
}

compare_stdout() {
    if ! cmp -s "$work/.want" "$work/.stdout"; then
        problem "standard output differs (- expected, + actual):
$(diff -u "$work/.want" "$work/.stdout" | sed -e '1,2d' -e 's/^/  /')"
    fi
}

expect_no_stderr() {
    if [ -s "$work/.stderr" ]; then
        problem "standard error is not empty:
$(sed 's/^/  /' "$work/.stderr")"
    fi
}

# expect_file PATH WANT_FILE: PATH holds exactly the bytes of WANT_FILE.
expect_file() {
    if [ ! -f "$1" ]; then
        problem "$1 does not exist"
    elif ! cmp -s "$2" "$1"; then
        problem "$1 differs from $2:
$(diff -u "$2" "$1" | sed -e '1,2d' -e 's/^/  /')"
    fi
}

expect_empty_file() {
    if [ ! -f "$1" ]; then
        problem "$1 does not exist"
    elif [ -s "$1" ]; then
        problem "$1 is not empty"
    fi
}

expect_absent() {
    [ ! -e "$1" ] && [ ! -L "$1" ] || problem "$1 was created"
}

# Sanitizer runtimes need far more address space than any sane limit, and
# cannot run under strace.
sanitized=no
if grep -qE "__asan_init|__tsan_init" "$binary" 2>/dev/null; then sanitized=yes; fi

# A small valid input and its exact output.
printf 'join(emp,dept)\n\nemp(name, dept_id)\nann,1\nbob,2\n\ndept(dept_id, floor)\n1,7\n2,9\n' >good.txt
printf 'join(emp,dept)\n\nemp(dept_id,name)\n1,ann\n2,bob\n\ndept(dept_id,floor)\n1,7\n2,9\n\nresult(dept_id,floor,name)\n1,7,ann\n2,9,bob\n\n\n' >good.expected
cp good.txt good.orig
printf 'data that must go\n' >stale.orig

usage="Usage: natjoin INPUT OUTPUT"
sorry="Sorry, cannot find the specified file"

# --- Arguments ---------------------------------------------------------------

begin "no arguments: usage, status 2, no file touched"
ls -lA --time-style=full-iso >"$work/.before"
run
expect_status 2
expect_stdout "$usage"
expect_no_stderr
ls -lA --time-style=full-iso >"$work/.after"
cmp -s "$work/.before" "$work/.after" || problem "the directory changed"
end

begin "one argument: usage, status 2, no file touched"
run good.txt
expect_status 2
expect_stdout "$usage"
expect_no_stderr
expect_file good.txt good.orig
run missing-output.txt
expect_status 2
expect_stdout "$usage"
expect_absent missing-output.txt
end

for option in -h --help; do
    begin "$option alone: usage and a description, status 0"
    run "$option"
    expect_status 0
    expect_no_stderr
    [ "$(head -n 1 "$work/.stdout")" = "$usage" ] ||
        problem "first line is not the usage line: $(head -n 1 "$work/.stdout")"
    [ "$(wc -l <"$work/.stdout")" -ge 2 ] || problem "no description follows the usage line"
    end
done

begin "--version alone: the version, a copyright line and the licence, status 0"
run --version
expect_status 0
[ "$(head -n 1 "$work/.stdout")" = "natjoin 1.0.0" ] ||
    problem "first line: $(head -n 1 "$work/.stdout")"
sed -n 2p "$work/.stdout" | grep -q '^Copyright (c) 20[0-9][0-9] ' || problem "no copyright line"
grep -q "MIT" "$work/.stdout" || problem "no licence"
expect_no_stderr
end

begin "--help lists the options and points to the manual page"
run --help
grep -q -- "--version" "$work/.stdout" && grep -q "natjoin(1)" "$work/.stdout" ||
    problem "$(cat "$work/.stdout")"
end

# An option first is that option whatever follows: no file is touched.
for line in "-h keep.txt" "--help keep.txt" "--version keep.txt" "--help keep.txt other.txt"; do
    begin "natjoin $line: the option's answer, status 0, keep.txt untouched"
    cp good.orig keep.txt
    read -r -a args <<<"$line"
    run "${args[@]}"
    expect_status 0
    expect_no_stderr
    expect_file keep.txt good.orig
    expect_absent other.txt
    end
done

# Any other first argument that starts with "-" is refused before a file is touched,
# with its name and the usage line: LINE|NAME AS SHOWN.
for entry in "-v keep.txt|-v" "--verbose keep.txt|--verbose" "-x|-x" "--output=keep.txt keep.txt|--output=keep.txt" \
    "--- keep.txt|---" $'-\e[2J keep.txt|-\\x1b[2J'; do
    IFS='|' read -r line shown <<<"$entry"
    begin "natjoin $line: unknown option, usage, status 2, keep.txt untouched"
    cp good.orig keep.txt
    read -r -a args <<<"$line"
    run "${args[@]}"
    expect_status 2
    printf 'natjoin: unknown option "%s"\n%s\n' "$shown" "$usage" >"$work/.want"
    compare_stdout
    expect_no_stderr
    expect_file keep.txt good.orig
    end
done

# "--" first ends the options; "-" alone and later arguments are paths. Each line runs
# on copies of good.txt named as it needs, then OUTPUT must hold the join.
for entry in "-- -v -out|-out" "-- good.txt -v|-v" "good.txt -v|-v" "./-v out.txt|out.txt" \
    "- out.txt|out.txt" "good.txt -|-" "-- - --help|--help"; do
    IFS='|' read -r line output <<<"$entry"
    begin "natjoin $line: runs, writes $output"
    rm -f -- -v -out out.txt - --help
    cp good.orig ./-v && cp good.orig ./-
    [ "$output" = "-" ] && rm -f -- -
    read -r -a args <<<"$line"
    run "${args[@]}"
    expect_status 0
    expect_no_stdout
    expect_no_stderr
    expect_file "./$output" good.expected
    expect_file good.txt good.orig
    end
done
rm -f -- -v -out out.txt - --help

begin "natjoin -- with fewer than two paths after it: usage, status 2"
cp good.orig keep.txt
run -- keep.txt
expect_status 2
expect_stdout "$usage"
expect_file keep.txt good.orig
end

begin "arguments after the second are ignored"
rm -f out.txt
run good.txt out.txt extra.txt --help
expect_status 0
expect_no_stdout
expect_file out.txt good.expected
expect_absent extra.txt
end

# --- Input that cannot be opened ---------------------------------------------

begin "missing input: message, status 2, output created empty"
rm -f out.txt
run no-such-input.txt out.txt
expect_status 2
expect_stdout "$sorry"
expect_no_stderr
expect_empty_file out.txt
end

begin "missing input: an existing output is emptied"
cp stale.orig out.txt
run no-such-input.txt out.txt
expect_status 2
expect_stdout "$sorry"
expect_no_stderr
expect_empty_file out.txt
end

begin "input is a directory: message, status 2, output emptied"
mkdir -p a-directory
cp stale.orig out.txt
run a-directory out.txt
expect_status 2
expect_stdout "$sorry"
expect_no_stderr
expect_empty_file out.txt
end

if [ -r /proc/self/mem ]; then
    # Opening succeeds, reading fails (offset 0 is never mapped).
    begin "input that fails while being read: message, status 2"
    cp stale.orig out.txt
    run /proc/self/mem out.txt
    expect_status 2
    expect_stdout 'natjoin: cannot read input "/proc/self/mem": Input/output error'
    expect_no_stderr
    expect_empty_file out.txt
    end
fi

# --- Input and output are the same file --------------------------------------

same_file() {
    label=$1 input=$2 output=$3
    begin "same file ($label): message, status 2, both untouched"
    cp good.orig good.txt
    run "$input" "$output"
    expect_status 2
    expect_stdout "natjoin: \"$output\" is the same file as the input \"$input\"; refusing to overwrite it"
    expect_no_stderr
    expect_file good.txt good.orig
    end
}

same_file "same path" good.txt good.txt
same_file "./x and x" ./good.txt good.txt
same_file "x and ./x" good.txt ./good.txt
same_file "absolute and relative path" "$PWD/good.txt" good.txt
ln -f good.txt hard-link.txt
same_file "hard link as output" good.txt hard-link.txt
same_file "hard link as input" hard-link.txt good.txt
ln -sf good.txt sym-link.txt
same_file "symbolic link as output" good.txt sym-link.txt
same_file "symbolic link as input" sym-link.txt good.txt
begin "symbolic links on both sides: the link is untouched too"
[ -L sym-link.txt ] && [ "$(readlink sym-link.txt)" = good.txt ] || problem "sym-link.txt changed"
end

# The output path is a symbolic link that another process points at the input and at
# another file, back and forth, while natjoin starts: whichever file natjoin opens as
# its output, the input is never emptied (the check compares what was opened).
begin "output link swapped between the input and another file: the input never emptied"
cp good.orig race-input.txt
python3 -c '
import os
while True:
    for target in ("race-input.txt", "race-other.txt"):
        os.symlink(target, "race.tmp")
        os.replace("race.tmp", "race-link")
' 2>/dev/null &
swapper=$!
refused=0 wrote=0
for _ in $(seq 100); do
    "$binary" race-input.txt race-link >"$work/.stdout" 2>"$work/.stderr"
    case $? in 0) wrote=$((wrote + 1)) ;; 2) refused=$((refused + 1)) ;; esac
    cmp -s race-input.txt good.orig || { problem "the input was changed: $(wc -c <race-input.txt) bytes"; break; }
done
kill "$swapper"
wait "$swapper" 2>/dev/null
echo "  (swap race: $refused runs refused the same file, $wrote wrote the other file)"
end

# --- Output that cannot be opened or written ---------------------------------

begin "output in a missing directory: message naming it, status 2"
run good.txt no-such-dir/out.txt
expect_status 2
expect_stdout 'natjoin: cannot open output "no-such-dir/out.txt": No such file or directory'
expect_no_stderr
expect_absent no-such-dir
expect_file good.txt good.orig
end

long_path="no-such-dir/$(printf 'long%.0s' $(seq 1 40))/out.txt"
begin "output path longer than a message's excerpts: named whole"
run good.txt "$long_path"
expect_status 2
expect_stdout "natjoin: cannot open output \"$long_path\": No such file or directory"
expect_no_stderr
end

begin "output is a directory: message naming it, status 2"
run good.txt a-directory
expect_status 2
expect_stdout 'natjoin: cannot open output "a-directory": Is a directory'
expect_no_stderr
end

if [ -w /dev/full ]; then
    begin "output /dev/full: message naming it, status 2"
    run good.txt /dev/full
    expect_status 2
    expect_stdout 'natjoin: cannot write output "/dev/full": No space left on device'
    expect_no_stderr
    expect_file good.txt good.orig
    end
fi

# A file-size limit is a failed write like any other: the message, status 2, and whole
# lines only, not a process killed by SIGXFSZ in the middle of a line.
awk 'BEGIN { print "join(t)"; print ""; print "t(a, b)"; for (i = 0; i < 2000; i++) print "row" i ",value" i }' >big.txt
begin "file-size limit (ulimit -f): message, status 2, whole lines"
rm -f out.txt
(ulimit -f 8 && exec "$binary" big.txt out.txt) >"$work/.stdout" 2>"$work/.stderr"
status=$?
expect_status 2
expect_stdout 'natjoin: cannot write output "out.txt": File too large'
expect_no_stderr
[ -s out.txt ] && [ "$(tail -c 1 out.txt | od -An -c | tr -d ' ')" = '\n' ] ||
    problem "out.txt does not end with a whole line"
"$binary" big.txt full.txt >/dev/null
[ "$(head -c "$(wc -c <out.txt)" full.txt | cmp - out.txt && echo same)" = same ] ||
    problem "out.txt is not the start of the full output"
end

# --- Output that is standard output's file ---------------------------------------
# Written through standard output's descriptor: after what it holds, a message after
# the lines instead of over them, and not emptied again.
printf 'join(t)\n\nt(a)\n1\n\nt(b)\n2,3\n' >bad.txt
printf 'join(t)\n\nt(a)\n1\n\n' >"$work/.echo"
printf 'bad.txt:7: row has 2 values but table "t" has 1 column\n' >"$work/.message"

for output in /dev/stdout '$work/.stdout' /proc/self/fd/1; do
    begin "natjoin bad.txt $output > file: the echo, then the message after it"
    run bad.txt "$(eval echo "$output")"
    expect_status 1
    cat "$work/.echo" "$work/.message" >"$work/.want"
    compare_stdout
    expect_no_stderr
    end
done

begin "natjoin missing.txt /dev/stdout > file: the message alone"
run missing.txt /dev/stdout
expect_status 2
expect_stdout "$sorry"
end

begin "natjoin good.txt /dev/stdout after other lines on the same stdout: they stay"
{ echo before && "$binary" good.txt /dev/stdout && echo after; } >"$work/.stdout" 2>"$work/.stderr"
{ echo before && cat good.expected && echo after; } >"$work/.want"
compare_stdout
expect_no_stderr
end

begin "natjoin good.txt /dev/stdout >> file: appended to what the file holds"
echo kept >res.txt
"$binary" bad.txt /dev/stdout >>res.txt 2>"$work/.stderr"
"$binary" good.txt /dev/stdout >>res.txt 2>>"$work/.stderr"
{ echo kept && cat "$work/.echo" "$work/.message" good.expected; } >"$work/.want"
expect_file res.txt "$work/.want"
expect_no_stderr
end

# --- A block found at fault after its echo began -----------------------------------
# The echo of a large block goes out while the block is read; a row at fault at its
# end takes those lines back: the output ends where it ended before the block, in a
# file, through standard output's descriptor (after what it held) and in a pipe.
rows=$(seq 1 20000)
{ printf 'join(t)\n\nt(a)\n%s\n1,2\n' "$rows"; } >late-fault.txt
printf 'join(t)\n\n' >"$work/.late-echo"
printf 'late-fault.txt:20004: row has 2 values but table "t" has 1 column\n' >"$work/.late-message"

begin "a row at fault at the end of a large first block: only the lines before it stay"
run late-fault.txt out.txt
expect_status 1
expect_stdout "$(cat "$work/.late-message")"
expect_file out.txt "$work/.late-echo"
expect_no_stderr
end

begin "the same through /dev/stdout > file and >> file: the message right after the lines before"
run late-fault.txt /dev/stdout
expect_status 1
cat "$work/.late-echo" "$work/.late-message" >"$work/.want"
compare_stdout
echo kept >res.txt
"$binary" late-fault.txt /dev/stdout >>res.txt 2>"$work/.stderr"
{ echo kept && cat "$work/.late-echo" "$work/.late-message"; } >"$work/.want"
expect_file res.txt "$work/.want"
expect_no_stderr
end

begin "the same into a pipe: the lines before the block, then the message"
"$binary" late-fault.txt /dev/stdout 2>"$work/.stderr" | cat >"$work/.stdout"
cat "$work/.late-echo" "$work/.late-message" >"$work/.want"
compare_stdout
expect_no_stderr
end

begin "a row at fault at the end of a large second block: the first block's echo stays whole"
{ printf 'join(t)\n\nt(a)\n%s\n\nu(b)\n%s\n1,2\n' "$rows" "$rows"; } >late-fault.txt
{ printf 'join(t)\n\nt(a)\n%s\n\n' "$rows"; } >"$work/.late-echo"
run late-fault.txt out.txt
expect_status 1
expect_stdout 'late-fault.txt:40006: row has 2 values but table "u" has 1 column'
expect_file out.txt "$work/.late-echo"
expect_no_stderr
end

# --- A line longer than the writer's queue --------------------------------------
# A line of over 16 MiB is written on the run's own thread while the writer waits;
# the writer's next line goes after it, in a file as into a pipe.
long=$(head -c 17000000 /dev/zero | tr '\0' v)
printf 'join(t)\n\nt(a)\nx\n%s\ny\n' "$long" >long-line.txt
printf 'join(t)\n\nt(a)\nx\n%s\ny\n\nresult(a)\nx\n%s\ny\n\n\n' "$long" "$long" >"$work/.long-want"
unset long

# expect_long_file PATH: PATH holds the lines of long-line.txt's output; told by cmp,
# as a diff of lines this long would say nothing.
expect_long_file() {
    cmp -s "$work/.long-want" "$1" ||
        problem "$1 differs from the expected output: $(cmp "$work/.long-want" "$1" 2>&1 | head -c 200)"
}

begin "a line longer than the writer's queue between short lines: each in its place"
run long-line.txt out.txt
expect_status 0
expect_no_stdout
expect_long_file out.txt
expect_no_stderr
"$binary" long-line.txt /dev/stdout 2>"$work/.stderr" | cat >"$work/.piped"
expect_long_file "$work/.piped"
expect_no_stderr
end
rm -f long-line.txt out.txt "$work/.piped"

# --- Paths holding bytes that a terminal acts on ------------------------------

# ESC with a clear-screen and a window-title sequence, CR, LF, DEL, a C1 CSI and a byte
# that is not UTF-8; the message shows each as an escape and stays one line.
odd=$'a\e[2J\e]0;owned\a\r\n\x7f\xc2\x9b\xffz'
odd_shown='a\x1b[2J\x1b]0;owned\x07\r\n\x7f\xc2\x9b\xffz'

begin "control bytes in the output path: shown as escapes"
run good.txt "no-such-dir/$odd"
expect_status 2
expect_stdout "natjoin: cannot open output \"no-such-dir/$odd_shown\": No such file or directory"
expect_no_stderr
end

begin "control bytes in the input path: shown as escapes in PATH:LINE"
printf 'join(t)\n\nt(x, y)\n1\n' >"in-$odd"
run "in-$odd" out.txt
expect_status 1
expect_stdout "in-$odd_shown:4: row has 1 value but table \"t\" has 2 columns"
expect_no_stderr
end

begin "control bytes in both paths of the same file: shown as escapes"
cp good.orig good.txt
ln -f good.txt "link-$odd"
run good.txt "link-$odd"
expect_status 2
expect_stdout "natjoin: \"link-$odd_shown\" is the same file as the input \"good.txt\"; refusing to overwrite it"
expect_no_stderr
expect_file good.txt good.orig
end

if [ -r /proc/self/mem ]; then
    begin "control bytes in an input path that fails while read: shown as escapes"
    ln -sf /proc/self/mem "mem-$odd"
    run "mem-$odd" out.txt
    expect_status 2
    expect_stdout "natjoin: cannot read input \"mem-$odd_shown\": Input/output error"
    expect_no_stderr
    end
fi

# SIGPIPE keeps its default: an output pipe whose reader has gone ends the run as it
# ends other tools, with status 141 in the shell.
begin "output to a pipe whose reader goes: SIGPIPE, status 141"
"$binary" big.txt /dev/stdout 2>"$work/.stderr" | head -c 100 >/dev/null
status=${PIPESTATUS[0]}
expect_status 141
expect_no_stderr
end

# --- Input from a pipe -------------------------------------------------------

begin "input from a pipe through /dev/stdin"
rm -f out.txt
"$binary" /dev/stdin out.txt <good.txt >"$work/.stdout" 2>"$work/.stderr"  # a regular file
status=$?
expect_status 0
expect_no_stdout
expect_no_stderr
expect_file out.txt good.expected
rm -f out.txt
cat good.txt | "$binary" /dev/stdin out.txt >"$work/.stdout" 2>"$work/.stderr"
status=$?
expect_status 0
expect_no_stdout
expect_no_stderr
expect_file out.txt good.expected
end

begin "bad input through a pipe names /dev/stdin and its line"
printf 'join(t)\n\nt(x, y)\n1\n' | "$binary" /dev/stdin out.txt >"$work/.stdout" 2>"$work/.stderr"
status=$?
expect_status 1
expect_stdout '/dev/stdin:4: row has 1 value but table "t" has 2 columns'
expect_no_stderr
printf 'join(t)\n\n' >want.txt
expect_file out.txt want.txt
end

# --- One write per output line -----------------------------------------------

if [ "$sanitized" = yes ]; then
    echo "skip: one write per output line (the sanitizers do writes of their own)"
elif command -v strace >/dev/null 2>&1 && strace -qq -o /dev/null true 2>/dev/null; then
    begin "every output line reaches the file in one write"
    rm -f out.txt
    strace -f -qq -e trace=openat,write,pwrite64 -o "$work/.trace" "$binary" good.txt out.txt >"$work/.stdout" 2>"$work/.stderr"
    status=$?
    expect_status 0
    expect_no_stdout
    expect_no_stderr
    expect_file out.txt good.expected
    # The lengths of the writes to the output's descriptor, against the lengths of
    # the output lines with their line feeds; the trace follows the writer thread, and
    # each of its lines starts with a thread id. The writer's own descriptor table
    # holds the output under the same number (opened anew there). Writes to other
    # descriptors are left out.
    output_fd=$(sed -n 's/^[0-9]* *openat(AT_FDCWD, "out.txt", .* = \([0-9]*\)$/\1/p' "$work/.trace")
    [ -n "$output_fd" ] || problem "the trace shows no open of out.txt"
    sed -n 's/^[0-9]* *p\{0,1\}write\(64\)\{0,1\}(\([0-9]*\),.* = \([0-9]*\)$/\2 \3/p' "$work/.trace" |
        awk -v fd="${output_fd:--1}" '$1 == fd { print $2 }' >"$work/.writes"
    awk '{ print length($0) + 1 }' good.expected >"$work/.lines"
    if ! cmp -s "$work/.lines" "$work/.writes"; then
        problem "writes do not match the output lines one for one (- line lengths, + write lengths):
$(diff -u "$work/.lines" "$work/.writes" | sed -e '1,2d' -e 's/^/  /')"
    fi
    end
else
    echo "skip: one write per output line (strace cannot run here)"
fi

# --- Memory ------------------------------------------------------------------

# The limit lets the binary run on a small input, while the inputs below need
# gigabytes (400 million rows) for a table that a later join still needs, so it
# must be held whole: a cross product of two tables of 20000 rows, the self-join
# of a table whose 20000 rows are all alike, and the join of two tables of 20000
# rows that all have the same key. (The last join of a query is written as it
# is computed and needs no such memory.)
limit_kb=262144
awk 'BEGIN { print "join(a,b,z)"; print ""; print "a(x)"; for (i = 0; i < 20000; i++) print "a" i;
             print ""; print "b(y)"; for (i = 0; i < 20000; i++) print "b" i;
             print ""; print "z(w)"; print "w" }' >cross.txt
awk 'BEGIN { print "join(t,t)"; print ""; print "t(k, v)"; for (i = 0; i < 20000; i++) print "same,v" }' >alike.txt
{ printf 'join(a,b,z)\n\na(x)\n'; awk 'BEGIN { for (i = 0; i < 20000; i++) print "a" i }'
  printf '\nb(y)\n'; awk 'BEGIN { for (i = 0; i < 20000; i++) print "b" i }'; printf '\nz(w)\nw\n\n'; } >cross.echo
awk 'BEGIN { print "join(a,b,z)"; print ""; print "a(k, x)"; for (i = 0; i < 20000; i++) print "same," i;
             print ""; print "b(k, y)"; for (i = 0; i < 20000; i++) print "same," i;
             print ""; print "z(w)"; print "w" }' >samekey.txt
{ printf 'join(a,b,z)\n\na(k,x)\n'; awk 'BEGIN { for (i = 0; i < 20000; i++) print "same," i }'
  printf '\nb(k,y)\n'; awk 'BEGIN { for (i = 0; i < 20000; i++) print "same," i }'; printf '\nz(w)\nw\n\n'; } >samekey.echo
{ printf 'join(t,t)\n\nt(k,v)\n'; awk 'BEGIN { for (i = 0; i < 20000; i++) print "same,v" }'; printf '\n'; } >alike.echo

if [ "$sanitized" = yes ]; then
    echo "skip: memory exhaustion (the binary is built with AddressSanitizer)"
else
    begin "the binary runs on a small input under the memory limit"
    rm -f out.txt
    (ulimit -v $limit_kb && exec "$binary" good.txt out.txt) >"$work/.stdout" 2>"$work/.stderr"
    status=$?
    expect_status 0
    expect_no_stderr
    expect_file out.txt good.expected
    end

    # The message names the join whose rows did not fit, how many there are, why where
    # it is a cross product, and the memory needed against the memory left (which
    # depends on the process's size: shown here as N).
    need='; it needs'
    left='but the process may take N more'
    step_cross='join 2 of 3 (the result so far with "b") has 400,000,000 rows: "b" shares no column with the result so far, so this join is a cross product'"$need 6.4 GB, $left"
    step_alike='join 1 of 2 ("t" with "t") has 400,000,000 rows'"$need 6.4 GB, $left"
    step_samekey='join 2 of 3 (the result so far with "b") has 400,000,000 rows'"$need 6.4 GB, $left"
    for kind in cross alike samekey; do
        begin "out of memory ($kind): message, status 1, the echo kept"
        rm -f out.txt
        (ulimit -v $limit_kb && exec "$binary" $kind.txt out.txt) >"$work/.stdout" 2>"$work/.stderr"
        status=$?
        step_var=step_$kind
        sed -i -E 's/may take [0-9.]+ [MG]B more$/may take N more/' "$work/.stdout"
        expect_status 1
        expect_stdout "natjoin: out of memory: ${!step_var}"
        expect_no_stderr
        expect_file out.txt $kind.echo
        end
    done
fi

check_summary
