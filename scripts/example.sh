#!/usr/bin/env bash
# Builds natjoin with the tool preset (the release build without the tests, so neither
# GoogleTest nor Python is needed) and runs it on examples/staff.txt, then shows the
# output file. The first command of the README.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/deps.sh
source scripts/deps.sh
need_tool_build

# Ninja runs at most as many compile jobs at once as the machine has CPUs, plus two.
cmake --preset tool
cmake --build --preset tool --target natjoin

out="$(mktemp "${TMPDIR:-/tmp}/natjoin-staff.XXXXXX")"
trap 'rm -f "$out"' EXIT  # the output is shown below; nothing is left behind
build/tool/natjoin examples/staff.txt "$out"
echo "natjoin examples/staff.txt $out wrote:"
cat "$out"
