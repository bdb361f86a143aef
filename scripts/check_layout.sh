#!/usr/bin/env bash
# Checks the source tree's two rules (README.md, "The source tree"): every C++ file is
# formatted by .clang-format, and every #include of src/ points down the layers:
#
#   core     includes core                        (no system call, no thread)
#   system   includes core, system                (every system call; no thread)
#   output   includes core, system, output        (the only threads)
#   natjoin  includes core, system, output, natjoin
#   sql      includes core, system, sql           (never the output layer)
#
# POSIX headers, and the standard headers that reach files and signals (<csignal>,
# <fstream>, <filesystem>), may appear in src/system only, thread headers in
# src/output only; <atomic> in src/output and in src/system, whose signal handler
# sets a lock-free flag.
# Usage: bash scripts/check_layout.sh   (exit 1 and one line per fault when broken)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

faults=0
fault() { echo "layout: $*"; faults=$((faults + 1)); }

declare -A allowed=(
  [core]="core"
  [system]="core system"
  [output]="core system output"
  [natjoin]="core system output natjoin"
  [sql]="core system sql"
)
posix='<(unistd|fcntl|pthread|sched|signal|termios|poll|dirent|spawn)\.h>|<sys/'
system_std='<(csignal|fstream|filesystem)>'
threads='<(thread|mutex|condition_variable|future|semaphore|stop_token|barrier|latch|shared_mutex)>'

includes=0
for path in src/*/*.[ch]pp; do
  folder=$(basename "$(dirname "$path")")
  [ -n "${allowed[$folder]:-}" ] || { fault "$path: src/$folder is not a known layer"; continue; }
  while IFS= read -r line; do
    includes=$((includes + 1))
    if [[ $line =~ ^#include\ \"([a-z_]+)/[a-z_0-9]+\.hpp\"$ ]]; then
      target=${BASH_REMATCH[1]}
      [[ " ${allowed[$folder]} " == *" $target "* ]] ||
        fault "$path: $folder may not include $target ($line)"
    elif [[ $line =~ ^#include\ \" ]]; then
      fault "$path: an include of src/ names its folder, e.g. \"core/table.hpp\" ($line)"
    elif [[ $folder != system && $line =~ $posix ]]; then
      fault "$path: POSIX headers belong in src/system ($line)"
    elif [[ $folder != system && $line =~ $system_std ]]; then
      fault "$path: files and signals belong in src/system ($line)"
    elif [[ $folder != output && $line =~ $threads ]]; then
      fault "$path: threads belong in src/output ($line)"
    elif [[ $folder != output && $folder != system && $line == "#include <atomic>" ]]; then
      fault "$path: atomics belong in src/output and src/system ($line)"
    fi
  done < <(grep -E '^#include ' "$path")
done

mapfile -t sources < <(git ls-files -co --exclude-standard -- 'src/*.[ch]pp' 'tests/*.[ch]pp' 'bench/*.[ch]pp')
format_log=$(mktemp)
trap 'rm -f "$format_log"' EXIT
if ! clang-format --dry-run --Werror "${sources[@]}" 2>"$format_log"; then
  head -n 20 "$format_log"
  fault "files differ from .clang-format; run: clang-format -i \$(git ls-files '*.cpp' '*.hpp')"
fi

if [ "$faults" -gt 0 ]; then
  echo "layout: $faults fault(s)"
  exit 1
fi
echo "layout: ok ($includes includes in $(ls src/*/*.[ch]pp | wc -l) files of src/ follow the layers; ${#sources[@]} files formatted)"
