#!/usr/bin/env bash
# Configures and builds natjoin as a user without GoogleTest would: BUILD_TESTING off and
# GoogleTest made unfindable, with the Makefile generator. Checks that the default build
# makes the two commands and nothing of the tests or the benchmark, and that they run.
# Then runs scripts/example.sh, the README's first command, on a copy of the source tree
# with Python and GoogleTest hidden, as on a minimal Debian image that has neither: it
# must build natjoin and print its output. They are hidden by bind mounts in a private
# mount namespace (unshare -m) where the machine allows one; in a chroot whose root is
# no mount point, or a container that may not make mount namespaces, by a PATH whose
# python commands fail and a CMake toolchain file that disables finding them. The last
# line says which.
# Usage: bash tests/package/build_without_tests.sh [BUILD_DIR]   (default build/no-tests)
# NATJOIN_HIDE_BY=environment takes the second way where the first would work, to try it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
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

# unshare, installed when missing and possible; without it the environment hides them.
have_unshare() {
  command -v unshare >/dev/null && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq util-linux; } >/dev/null 2>&1
  command -v unshare >/dev/null
}

hidden="$(mktemp -d)"
trap 'rm -f "$out"; rm -rf "$hidden"' EXIT
mkdir "$hidden/empty" "$hidden/tree"
printf '#!/bin/sh\necho "hidden by tests/package/build_without_tests.sh" >&2\nexit 127\n' >"$hidden/no-python"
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
set(found "")
foreach(package Python3 GTest)
  if(${package}_FOUND)
    string(APPEND found " ${package}")
  endif()
endforeach()
message(STATUS "probe found:${found}.")
EOF_PROBE

# Run with MODE "mounts" in a private mount namespace: every python interpreter on PATH
# and in the usual folders is replaced by a program that fails, the folders of Python's
# library and GoogleTest's headers, libraries and CMake files by empty ones. With MODE
# "environment", where no such namespace can be made: the python commands are shadowed
# on PATH and CMake is told not to find either package. Then the probe must find
# neither, and example.sh runs on the copy.
cat >"$hidden/run.sh" <<'EOF_RUN'
set -u
hidden="$1"
mode="$2"
multiarch="$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
IFS=: read -r -a path_dirs <<<"$PATH"
mkdir -p "$hidden/shadow"
for dir in "${path_dirs[@]}" /usr/bin /usr/local/bin /bin; do
  for python in "$dir"/python "$dir"/python3 "$dir"/python3.[0-9]*; do
    [ -f "$python" ] && [ -x "$python" ] && [[ "$python" != *-config ]] || continue
    if [ "$mode" = mounts ]; then
      mount --bind "$hidden/no-python" "$python" || exit 90
    else
      cp "$hidden/no-python" "$hidden/shadow/${python##*/}"
    fi
  done
done
if [ "$mode" = environment ]; then
  export PATH="$hidden/shadow:$PATH"
  printf 'set(CMAKE_DISABLE_FIND_PACKAGE_%s ON)\n' GTest GMock Python3 Python PythonInterp \
    >"$hidden/hide.cmake"
  export CMAKE_TOOLCHAIN_FILE="$hidden/hide.cmake"
fi
for dir in /usr/lib/python3* /usr/local/lib/python3* "${HOME:-/root}/.pyenv" \
  /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/src/gtest \
  "/usr/lib/$multiarch/cmake/GTest" "/usr/lib/$multiarch/cmake/GMock" /usr/lib/cmake/GTest; do
  [ -d "$dir" ] && [ "$mode" = mounts ] || continue
  mount --bind "$hidden/empty" "$dir" || exit 90
done
for lib in /usr/lib/"$multiarch"/lib{gtest,gmock}* /usr/lib/lib{gtest,gmock}*; do
  [ -f "$lib" ] && [ "$mode" = mounts ] || continue
  mount --bind /dev/null "$lib" || exit 90
done
if python3 -c pass 2>/dev/null; then echo "python3 still runs"; exit 91; fi
cmake -S "$hidden/probe" -B "$hidden/probe/build" >"$hidden/probe.log" 2>&1 || exit 92
grep -qx -- '-- probe found:.' "$hidden/probe.log" || exit 92
# Its output file goes to $hidden, which is removed at the end.
cd "$hidden/tree" && TMPDIR="$hidden" bash scripts/example.sh
EOF_RUN

# A private mount namespace keeps the bind mounts from the rest of the machine. Without
# one (unshare -m fails where / is no mount point, as in a plain chroot, and where the
# container forbids it), the environment hides them instead: with --propagation
# unchanged the mounts could reach the machine's own namespace through a shared root.
namespace=(unshare -m)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -r -m)
if [ "${NATJOIN_HIDE_BY:-}" != environment ] && have_unshare && "${namespace[@]}" true 2>/dev/null; then
  mode=mounts
  how="bind mounts in a private mount namespace (${namespace[*]})"
else
  mode=environment
  namespace=()
  how="PATH and a CMake toolchain file, as this machine makes no private mount namespace"
fi
status=0
"${namespace[@]}" bash "$hidden/run.sh" "$hidden" "$mode" >"$hidden/example.log" 2>&1 || status=$?
case $status in
  0) ;;
  90) fail "cannot bind-mount over Python or GoogleTest: $(cat "$hidden/example.log")" ;;
  91) fail "python3 still runs with Python hidden by $how: $(cat "$hidden/example.log")" ;;
  92) fail "CMake still finds Python or GoogleTest with them hidden by $how: $(cat "$hidden/probe.log")" ;;
  *) fail "scripts/example.sh exited $status with Python and GoogleTest hidden by $how:
$(tail -n 30 "$hidden/example.log")" ;;
esac
# It prints the output file after its "wrote:" line.
sed '1,/^natjoin examples\/staff.txt .* wrote:$/d' "$hidden/example.log" >"$hidden/printed.txt"
cmp -s "$hidden/printed.txt" tests/package/staff.expected.txt ||
  fail "scripts/example.sh with Python and GoogleTest hidden printed:
$(cat "$hidden/example.log")"
echo "ok: scripts/example.sh builds and runs natjoin with Python and GoogleTest hidden by $how"
