#!/usr/bin/env bash
# Builds natjoin with the release preset and runs it on examples/staff.txt, then shows
# the output file. The first command of the README.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
need_build_tools

cmake --preset release
cmake --build --preset release --target natjoin

out="$(mktemp "${TMPDIR:-/tmp}/natjoin-staff.XXXXXX")"
build/release/natjoin examples/staff.txt "$out"
echo "natjoin examples/staff.txt $out wrote:"
cat "$out"
