#!/usr/bin/env bash
# Runs the binary against unusable files and hostile sizes, and checks each run's exit
# status, its one line on standard output, that standard error stays empty, and that a
# real input file is left byte for byte unchanged:
#   output to /dev/full, past a file size limit, into a directory that cannot be
#   written, into a missing directory, onto a directory; input that is a directory;
#   input and output the same file by path, by hard link and by symbolic link; memory
#   running out under a lowered address-space limit; one line of 100 MB; 5,000,000 rows.
# Usage: bash tests/natjoin/faults/run.sh BINARY      (prints "N passed, M failed" at the end)
set -uo pipefail
check_show_passes=yes
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/check.sh" || exit 2

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 BINARY"
  exit 2
fi
binary="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d "${TMPDIR:-/tmp}/natjoin-faults.XXXXXX")" || exit 2
chmod 755 "$work"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 2

begin() { check_begin "$@"; }
problem() { check_problem "$@"; }
end() { check_end; }

# run ARGS...: runs the binary; sets $status, $out (standard output) and checks that
# standard error is empty.
run() {
  "$binary" "$@" >stdout.txt 2>stderr.txt
  status=$?
  out="$(cat stdout.txt)"
  [ -s stderr.txt ] && problem "standard error: $(head -c 300 stderr.txt)"
  [ "$(wc -l <stdout.txt)" -le 1 ] || problem "more than one line on standard output"
}
expect() {  # expect STATUS MESSAGE
  [ "$status" -eq "$1" ] || problem "status $status, expected $1"
  [ "$out" = "$2" ] || problem "standard output \"$out\", expected \"$2\""
}
sum() { sha256sum "$1" | cut -d' ' -f1; }
unchanged() {  # unchanged FILE CHECKSUM
  [ "$(sum "$1")" = "$2" ] || problem "$1 was changed"
}

sanitized=no
grep -q __asan_init "$binary" 2>/dev/null && sanitized=yes

printf 'join(emp,dept,site)\n\nemp(name, dept)\nann,1\nbob,2\n\ndept(dept, title)\n1,eng\n2,ops\n\nsite(city)\nleeds\n' >in.txt
printf 'join(emp,dept,site)\n\nemp(dept,name)\n1,ann\n2,bob\n\ndept(dept,title)\n1,eng\n2,ops\n\nsite(city)\nleeds\n\nresult(city,dept,name,title)\nleeds,1,ann,eng\nleeds,2,bob,ops\n\n\n' >expected.txt
in_sum="$(sum in.txt)"

begin "the plain case succeeds"
run in.txt out.txt
expect 0 ""
cmp -s out.txt expected.txt || problem "output differs from expected.txt"
end

begin "output to /dev/full: cannot write, status 2"
run in.txt /dev/full
expect 2 'natjoin: cannot write output "/dev/full": No space left on device'
unchanged in.txt "$in_sum"
end

# Under a file size limit of 1,024 bytes the write that crosses it is cut short and
# the next one fails: the output must end at the last whole line before the limit.
begin "file size limit reached inside a line: whole lines kept, status 2"
awk 'BEGIN { print "join(t)"; print ""; print "t(v)"; for (i = 0; i < 300; i++) printf "x%05d\n", i }' >limit.txt
awk '{ total += length($0) + 1; if (total > 1024) exit; print }' limit.txt >limit-want.txt
(trap '' XFSZ; ulimit -f 1; exec "$binary" limit.txt limit-out.txt) >stdout.txt 2>stderr.txt
status=$?
out="$(cat stdout.txt)"
[ -s stderr.txt ] && problem "standard error: $(head -c 300 stderr.txt)"
expect 2 'natjoin: cannot write output "limit-out.txt": File too large'
cmp -s limit-out.txt limit-want.txt ||
  problem "the output ($(wc -c <limit-out.txt) bytes) is not the $(wc -c <limit-want.txt) bytes of whole lines before the limit"
end

begin "output into a directory that cannot be written: cannot open, status 2"
mkdir locked && chmod 555 locked
target=locked/out.txt
if : 2>/dev/null >locked/probe; then
  # Root writes through permission bits; /sys accepts no new file, not even from root.
  rm -f locked/probe
  target=/sys/natjoin-fault-test.txt
  if : 2>/dev/null >"$target"; then
    rm -f "$target"
    target=""
  fi
  echo "    note: running as root, which ignores the directory's permissions; using $target"
fi
if [ -n "$target" ]; then
  run in.txt "$target"
  expect 2 "natjoin: cannot open output \"$target\": Permission denied"
  [ -e "$target" ] && problem "$target was created"
  unchanged in.txt "$in_sum"
  end
else
  echo "skip: no directory here refuses a write from root"
fi

begin "output in a missing directory: cannot open, status 2"
run in.txt missing/out.txt
expect 2 'natjoin: cannot open output "missing/out.txt": No such file or directory'
unchanged in.txt "$in_sum"
end

begin "output is a directory: cannot open, status 2"
mkdir outdir
run in.txt outdir
expect 2 'natjoin: cannot open output "outdir": Is a directory'
unchanged in.txt "$in_sum"
end

begin "input is a directory: the output is created empty, status 2"
mkdir indir
run indir out2.txt
expect 2 "Sorry, cannot find the specified file"
[ -f out2.txt ] && [ ! -s out2.txt ] || problem "out2.txt is not an empty file"
end

ln in.txt hard.txt
ln -s in.txt sym.txt
for output in in.txt ./in.txt hard.txt sym.txt "$work/in.txt"; do
  begin "input and output the same file ($output): refused, status 2"
  run in.txt "$output"
  expect 2 "natjoin: \"$output\" is the same file as the input \"in.txt\"; refusing to overwrite it"
  unchanged in.txt "$in_sum"
  end
done
begin "input a symbolic link to the output: refused, status 2"
run sym.txt in.txt
expect 2 'natjoin: "in.txt" is the same file as the input "sym.txt"; refusing to overwrite it'
unchanged in.txt "$in_sum"
end

# A cross product of 10,000 by 10,000 rows needs more than a gigabyte when a
# later join still needs it whole (the last join is written as it is computed).
{
  printf 'join(a,b,z)\n\na(x)\n'
  seq 1 10000
  printf '\nb(y)\n'
  seq 1 10000
  printf '\nz(w)\nw\n'
} >big-cross.txt
big_sum="$(sum big-cross.txt)"
if [ "$sanitized" = yes ]; then
  echo "skip: memory limit (a sanitizer runtime reserves far more address space than any limit)"
else
  begin "memory runs out under ulimit -v: out of memory, status 1"
  (
    ulimit -v 400000
    exec "$binary" big-cross.txt cross-out.txt
  ) >stdout.txt 2>stderr.txt
  status=$?
  # The memory left depends on the process's size: N here.
  out="$(sed -E 's/may take [0-9.]+ [MG]B more$/may take N more/' stdout.txt)"
  [ -s stderr.txt ] && problem "standard error: $(head -c 300 stderr.txt)"
  expect 1 'natjoin: out of memory: join 2 of 3 (the result so far with "b") has 100,000,000 rows: "b" shares no column with the result so far, so this join is a cross product; it needs 1.6 GB, but the process may take N more'
  # The echo of the three tables is complete; nothing of the result.
  [ "$(wc -l <cross-out.txt)" -eq $((2 + 2 * 10002 + 3)) ] ||
    problem "the output has $(wc -l <cross-out.txt) lines, expected the echo's $((2 + 2 * 10002 + 3))"
  [ "$(tail -c 1 cross-out.txt | od -An -c | tr -d ' ')" = '\n' ] || problem "the output ends inside a line"
  unchanged big-cross.txt "$big_sum"
  end
fi

begin "one line of 100 MB: succeeds with the right output"
value_file=value.bin
head -c 100000000 /dev/zero | tr '\0' 'v' >"$value_file"
{ printf 'join(a)\n\na(x)\n'; cat "$value_file"; printf '\n'; } >long-line.txt
{ printf 'join(a)\n\na(x)\n'; cat "$value_file"; printf '\n\nresult(x)\n'; cat "$value_file"; printf '\n\n\n'; } >long-expected.txt
rm -f "$value_file"
long_sum="$(sum long-line.txt)"
run long-line.txt long-out.txt
expect 0 ""
cmp -s long-out.txt long-expected.txt || problem "the output differs from the expected $(wc -c <long-expected.txt) bytes"
unchanged long-line.txt "$long_sum"
rm -f long-line.txt long-expected.txt long-out.txt
end

begin "5,000,000 rows: succeeds, every row echoed and joined"
rows=5000000
{
  printf 'join(t)\n\nt(v, k)\n'
  awk -v n="$rows" 'BEGIN { for (i = 0; i < n; i++) printf "r%d,%d\n", i, i }'
} >rows.txt
rows_sum="$(sum rows.txt)"
run rows.txt rows-out.txt
expect 0 ""
lines="$(wc -l <rows-out.txt)"
[ "$lines" -eq $((2 + (rows + 2) + (rows + 3))) ] || problem "$lines output lines, expected $((2 + (rows + 2) + (rows + 3)))"
# Columns come in sorted order: k before v.
got="$(sed -n "3p;4p;$((rows + 3))p;$((rows + 4))p;$((rows + 5))p;$((rows + 6))p;$((2 * rows + 5))p" rows-out.txt | tr '\n' '|')"
want="t(k,v)|0,r0|4999999,r4999999||result(k,v)|0,r0|4999999,r4999999|"
[ "$got" = "$want" ] || problem "sampled lines \"$got\", expected \"$want\""
[ "$(tail -n 3 rows-out.txt | tr '\n' '|')" = "4999999,r4999999|||" ] || problem "the output does not end with the last row and two empty lines"
unchanged rows.txt "$rows_sum"
rm -f rows.txt rows-out.txt
end

check_summary
