#!/usr/bin/env bash
# Builds natjoin and runs its whole test suite: the release build with its unit and
# end-to-end tests, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the check of the installed files and the .deb.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/deps.sh
need_build_tools

echo "== Release build and tests"
cmake --workflow --preset release

echo "== Sanitizer build and tests"
cmake --workflow --preset sanitize

echo "== Installed files, man page and .deb"
bash tests/package/check.sh

echo "natjoin: all test stages passed"
