#!/usr/bin/env bash
# Builds the fuzz target tests/fuzz/run_fuzzer.cpp with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into its own build folder and runs it for SECONDS (default
# 120) on a copy of tests/fuzz/corpus. Fails on any crash, leak, sanitizer report or
# failed check; the input that caused it is kept in BUILD/crashes/.
# Usage: bash tests/fuzz/run.sh [SECONDS]
# Environment: NATJOIN_FUZZ_BUILD (build folder, default build-fuzz),
#              NATJOIN_FUZZ_FORK (number of parallel fuzzing processes, default 1),
#              NATJOIN_FUZZ_ARGS (more libFuzzer flags, e.g. -ignore_crashes=1 with a fork).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
seconds="${1:-120}"
build="${NATJOIN_FUZZ_BUILD:-build-fuzz}"
fork="${NATJOIN_FUZZ_FORK:-1}"

find_clang() {
  for c in clang++-14 clang++; do
    if command -v "$c" >/dev/null 2>&1; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

# The libFuzzer runtime, linked by path (see below).
fuzzer_runtime() {
  echo "$("$1" --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a"
}
has_libfuzzer() {
  [ -f "$(fuzzer_runtime "$1")" ] &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$1" -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1
}

cxx="$(find_clang || true)"
if [ -z "$cxx" ] || ! has_libfuzzer "$cxx"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz: clang with libFuzzer is missing; install it with: sudo apt-get install clang libclang-rt-14-dev"
    exit 1
  fi
  echo "fuzz: installing clang and libclang-rt-14-dev"
  { apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev; } >/dev/null
  cxx="$(find_clang)"
  has_libfuzzer "$cxx" || { echo "fuzz: $cxx cannot link -fsanitize=fuzzer"; exit 1; }
fi

mkdir -p "$build"
sources=()
# natjoin's sources but its main: libFuzzer brings its own main.
for f in src/core/*.cpp src/system/*.cpp src/output/*.cpp src/natjoin/*.cpp; do
  case $f in */main.cpp) ;; *) sources+=("$f") ;; esac
done
echo "fuzz: building $build/run_fuzzer with $cxx"
# The runtime goes after our objects, not in front as -fsanitize=fuzzer puts it: the
# Debian runtime carries its own copies of some standard-library templates (such as
# the copy constructor of std::vector<std::string>) built without exceptions, and the
# first copy the linker meets is the one used. Taken from the runtime, an exception
# (std::bad_alloc from the fuzz target's memory budget) skips their clean-up, which
# shows as false leaks.
"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all \
  -Isrc -DNATJOIN_VERSION='"fuzz"' -DNATJOIN_COPYRIGHT='"fuzz"' \
  "${sources[@]}" tests/fuzz/run_fuzzer.cpp "$(fuzzer_runtime "$cxx")" -o "$build/run_fuzzer"

# Fuzz a copy, so that the inputs it finds do not land in the source tree.
rm -rf "$build/corpus"
mkdir -p "$build/corpus" "$build/crashes"
cp tests/fuzz/corpus/* "$build/corpus/"

args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
      -artifact_prefix="$build/crashes/")
[ "$fork" -gt 1 ] && args+=(-fork="$fork")
# shellcheck disable=SC2206
args+=(${NATJOIN_FUZZ_ARGS:-})
echo "fuzz: running for $seconds s on $(ls "$build/corpus" | wc -l) seed inputs; log in $build/fuzz.log"
set +e
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
  "$build/run_fuzzer" "${args[@]}" "$build/corpus" >"$build/fuzz.log" 2>&1
status=$?
set -e
grep -E "cov: " "$build/fuzz.log" | tail -n 1 || true
grep -E "^stat::" "$build/fuzz.log" || true
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|fuzz check failed' "$build/fuzz.log"; then
  echo "fuzz: FAILED (status $status); see $build/fuzz.log and $build/crashes/:"
  grep -E 'ERROR|runtime error|fuzz check failed|Test unit written' "$build/fuzz.log" | head -n 20
  exit 1
fi
echo "fuzz: no crash in $seconds s"
