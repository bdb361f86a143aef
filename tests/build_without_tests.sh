#!/usr/bin/env bash
# Configures and builds natjoin as a user without GoogleTest would: BUILD_TESTING off and
# GoogleTest made unfindable, with the Makefile generator. Checks that the default build
# makes the two commands and nothing of the tests or the benchmark, and that they run.
# Then runs scripts/example.sh, the README's first command, on a copy of the source tree
# in a mount namespace (unshare -m) where Python and GoogleTest are hidden, as on a
# minimal Debian image that has neither: it must build natjoin and print its output.
# Usage: bash tests/build_without_tests.sh [BUILD_DIR]   (default build/no-tests)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build/no-tests}"

fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$build"
mkdir -p "$build"
log="$build/build.log"
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DNATJOIN_WERROR=ON \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$log" 2>&1 ||
  fail "configure without tests: $(cat "$log")"
cmake --build "$build" -j2 >>"$log" 2>&1 || fail "build without tests: $(tail -n 30 "$log")"

[ -x "$build/natjoin" ] || fail "no $build/natjoin"
[ -x "$build/natjoin-sql" ] || fail "no $build/natjoin-sql"
others="$(find "$build" -type f -perm -u+x -name 'natjoin*' ! -path "$build/natjoin" \
  ! -path "$build/natjoin-sql" ! -path '*/CMakeFiles/*')"
[ -z "$others" ] || fail "a default build made more programs than natjoin and natjoin-sql: $others"
ctest --test-dir "$build" -N | grep -q '^Total Tests: 0$' || fail "ctest lists tests in $build"

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$build/natjoin" examples/staff.txt "$out" || fail "natjoin exited $? on examples/staff.txt"
cmp -s "$out" tests/package/staff.expected.txt || fail "natjoin's output for examples/staff.txt differs"
rm -rf "$build/staff-sql"
"$build/natjoin-sql" examples/staff.txt "$build/staff-sql" || fail "natjoin-sql exited $? on examples/staff.txt"
[ -f "$build/staff-sql/query.sql" ] || fail "natjoin-sql wrote no query.sql"
echo "ok: built without tests or GoogleTest; natjoin and natjoin-sql only, and they run"

# --- scripts/example.sh with Python and GoogleTest hidden ---------------------------

need_unshare() {
  command -v unshare >/dev/null && return 0
  [ "$(id -u)" -eq 0 ] || fail "unshare is missing; install it with: sudo apt-get install util-linux"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq util-linux; } >/dev/null ||
    fail "apt-get could not install util-linux (for unshare)"
}
need_unshare

hidden="$(mktemp -d)"
trap 'rm -f "$out"; rm -rf "$hidden"' EXIT
mkdir "$hidden/empty" "$hidden/tree"
printf '#!/bin/sh\necho "hidden by tests/build_without_tests.sh" >&2\nexit 127\n' >"$hidden/no-python"
chmod +x "$hidden/no-python"

# A copy of the source tree without its build folders, so that example.sh configures
# from nothing, as on a fresh clone.
tar --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./bench/build \
  --exclude=./tests/sql/duckdb/node_modules -cf - . | tar -C "$hidden/tree" -xf - ||
  fail "cannot copy the source tree to $hidden/tree"

# A CMake project that looks for both, as the tests' CMake file and FindGTest do.
mkdir "$hidden/probe"
cat >"$hidden/probe/CMakeLists.txt" <<'EOF_PROBE'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(Python3 COMPONENTS Interpreter)
find_package(GTest)
message(STATUS "probe: Python3 ${Python3_FOUND} GTest ${GTest_FOUND}")
EOF_PROBE

# Run in the namespace: every python interpreter on PATH and in the usual folders is
# replaced by a program that fails, the folders of Python's library and GoogleTest's
# headers, libraries and CMake files by empty ones; then the probe must find neither,
# and example.sh runs on the copy.
cat >"$hidden/run.sh" <<'EOF_RUN'
set -u
hidden="$1"
multiarch="$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}" /usr/bin /usr/local/bin /bin; do
  for python in "$dir"/python "$dir"/python3 "$dir"/python3.[0-9]*; do
    [ -f "$python" ] && [ -x "$python" ] && [[ "$python" != *-config ]] || continue
    mount --bind "$hidden/no-python" "$python" || exit 90
  done
done
for dir in /usr/lib/python3* /usr/local/lib/python3* "${HOME:-/root}/.pyenv" \
  /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/src/gtest \
  "/usr/lib/$multiarch/cmake/GTest" "/usr/lib/$multiarch/cmake/GMock" /usr/lib/cmake/GTest; do
  [ -d "$dir" ] || continue
  mount --bind "$hidden/empty" "$dir" || exit 90
done
for lib in /usr/lib/"$multiarch"/lib{gtest,gmock}* /usr/lib/lib{gtest,gmock}*; do
  [ -f "$lib" ] || continue
  mount --bind /dev/null "$lib" || exit 90
done
if python3 -c pass 2>/dev/null; then echo "python3 still runs"; exit 91; fi
cmake -S "$hidden/probe" -B "$hidden/probe/build" >"$hidden/probe.log" 2>&1 || exit 92
grep -q 'probe: Python3 FALSE GTest FALSE' "$hidden/probe.log" || exit 92
# Its output file goes to $hidden, which is removed at the end.
cd "$hidden/tree" && TMPDIR="$hidden" bash scripts/example.sh
EOF_RUN

namespace=(unshare -m)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -r -m)
"${namespace[@]}" true 2>/dev/null || fail "cannot make a mount namespace with ${namespace[*]}"
status=0
"${namespace[@]}" bash "$hidden/run.sh" "$hidden" >"$hidden/example.log" 2>&1 || status=$?
case $status in
  0) ;;
  90) fail "cannot bind-mount over Python or GoogleTest: $(cat "$hidden/example.log")" ;;
  91) fail "python3 still runs with Python hidden: $(cat "$hidden/example.log")" ;;
  92) fail "CMake still finds Python or GoogleTest with them hidden: $(cat "$hidden/probe.log")" ;;
  *) fail "scripts/example.sh exited $status with Python and GoogleTest hidden:
$(tail -n 30 "$hidden/example.log")" ;;
esac
# It prints the output file after its "wrote:" line.
sed '1,/^natjoin examples\/staff.txt .* wrote:$/d' "$hidden/example.log" >"$hidden/printed.txt"
cmp -s "$hidden/printed.txt" tests/package/staff.expected.txt ||
  fail "scripts/example.sh with Python and GoogleTest hidden printed:
$(cat "$hidden/example.log")"
echo "ok: scripts/example.sh builds and runs natjoin with Python and GoogleTest hidden"
