#!/usr/bin/env bash
# Configures and builds natjoin as a user without GoogleTest would: BUILD_TESTING off and
# GoogleTest made unfindable, with the Makefile generator. Checks that the default build
# makes the two commands and nothing of the tests or the benchmark, and that they run.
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
