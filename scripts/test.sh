#!/usr/bin/env bash
# Builds natjoin and runs its whole test suite: the include rule and the format of the
# sources, the release build with its unit and
# end-to-end tests, a build without the tests (and without GoogleTest), scripts/example.sh
# with Python and GoogleTest hidden, the bash completion of both commands, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer (the
# output is written by a thread of its own), the fault runs against the release binary
# (unusable files, memory exhaustion, huge inputs, a run killed at random moments), the
# scripts of natjoin-sql on real sqlite3, PostgreSQL, DuckDB and Dask, a bounded fuzzing run,
# and the check of the installed files and the .deb, lintian included.
# NATJOIN_FUZZ_SECONDS sets the length of the fuzzing run (default 120).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/deps.sh
need_build_tools
need_packages python3  # the pseudo-terminal test of the progress line

echo "== Source layout and format (scripts/check_layout.sh)"
need_packages clang-format
bash scripts/check_layout.sh

echo "== Release build and tests"
preset_workflow release

echo "== Build without tests (BUILD_TESTING=OFF, GoogleTest not looked up), and scripts/example.sh with Python and GoogleTest hidden"
bash tests/package/build_without_tests.sh

echo "== Bash completion of natjoin and natjoin-sql"
bash tests/completion/run.sh

echo "== Sanitizer build and tests"
preset_workflow sanitize

echo "== ThreadSanitizer build and tests"
preset_workflow tsan

echo "== Fault runs against the release binary"
bash tests/natjoin/faults/run.sh build/release/natjoin
bash tests/natjoin/faults/killed.sh build/release/natjoin 50

echo "== natjoin-sql on sqlite3, PostgreSQL, DuckDB and Dask"
bash tests/sql/run.sh build/release/natjoin build/release/natjoin-sql

echo "== Fuzzing"
bash tests/fuzz/run.sh "${NATJOIN_FUZZ_SECONDS:-120}"

echo "== Installed files, man pages, .deb and lintian"
bash tests/package/check.sh

echo "natjoin: all test stages passed"
