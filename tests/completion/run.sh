#!/usr/bin/env bash
# Tests the bash completion of natjoin and natjoin-sql: in a bash with bash-completion
# loaded, each case sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as bash does
# for the command line typed so far (the cursor at its end), calls the completion
# function and compares the sorted COMPREPLY with the expected words. The file names
# come from a small folder made here: the files staff.txt and notes.md, the folder out.
# Then bash-completion's own loader must find both files by the command's name in
# COMPLETION_DIR (as it looks them up under share/bash-completion/completions).
# Usage: bash tests/completion/run.sh [COMPLETION_DIR]   (default completion/)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source tests/lib/check.sh || exit 1
dir="$(cd "${1:-completion}" && pwd)" || exit 1
framework=/usr/share/bash-completion/bash_completion

if [ ! -f "$framework" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bash-completion is missing; install it with: sudo apt-get install bash-completion"
    exit 1
  fi
  { apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends bash-completion; } >/dev/null ||
    { echo "apt-get could not install bash-completion"; exit 1; }
fi

# Each case: the command line typed so far, "|", the expected completions in byte order
# (empty: none). A line that ends in a blank completes a new, empty word.
cases="$(cat <<'CASES'
natjoin |notes.md out staff.txt
natjoin st|staff.txt
natjoin staff.txt |notes.md out staff.txt
natjoin staff.txt o|out
natjoin staff.txt out.txt |
natjoin -|-- --help --version -h
natjoin -- |notes.md out staff.txt
natjoin -- staff.txt o|out
natjoin -- staff.txt out |
natjoin --v|--version
natjoin --help |
natjoin-sql -|-- --engine --help --version -h
natjoin-sql --|-- --engine --help --version
natjoin-sql --engine |dask duckdb postgres sqlite
natjoin-sql --engine p|postgres
natjoin-sql --engine=|dask duckdb postgres sqlite
natjoin-sql --engine=du|duckdb
natjoin-sql --engine duckdb -|-- --engine
natjoin-sql --engine duckdb |notes.md out staff.txt
natjoin-sql |notes.md out staff.txt
natjoin-sql n|notes.md
natjoin-sql staff.txt |out
natjoin-sql --engine=postgres staff.txt o|out
natjoin-sql staff.txt out |
natjoin-sql -- -|
natjoin-sql -- --engine |out
natjoin-sql - |out
natjoin-sql --version |
CASES
)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/files/out"
touch "$work/files/staff.txt" "$work/files/notes.md"

# The completions of every case, one line each, from one bash with the files sourced.
# COMP_WORDS is split as readline splits it for bash-completion: at blanks, and with
# "=" a word of its own.
cat >"$work/complete.bash" <<'EOF_BASH'
source "$1" || exit 1
source "$2/natjoin" || exit 1
source "$2/natjoin-sql" || exit 1
cd "$3" || exit 1
while IFS= read -r line; do
  words=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [ -n "${word%%=*}" ] && words+=("${word%%=*}")
      words+=("=")
      word="${word#*=}"
    done
    [ -n "$word" ] && words+=("$word")
  done
  [[ $line == *" " || $line == *= ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  function="$(complete -p "${words[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')"
  "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ *$//'
  echo
done
EOF_BASH

cut -d'|' -f1 <<<"$cases" |
  bash --norc --noprofile "$work/complete.bash" "$framework" "$dir" "$work/files" >"$work/got.txt" 2>"$work/err.txt"
if [ -s "$work/err.txt" ]; then
  check_fail "the completion functions write nothing to standard error" "$(cat "$work/err.txt")"
fi
while IFS='|' read -r line expected <&3 && IFS= read -r got <&4; do
  if [ "$got" = "$expected" ]; then
    check_pass "$line"
  else
    check_fail "\"$line\"" "completes to \"$got\", expected \"$expected\""
  fi
done 3<<<"$cases" 4<"$work/got.txt"
[ "$(wc -l <"$work/got.txt")" -eq "$(wc -l <<<"$cases")" ] ||
  check_fail "one result a case" "$(wc -l <"$work/got.txt") results for $(wc -l <<<"$cases") cases"

# bash-completion loads a command's completion from share/bash-completion/completions
# under each of XDG_DATA_DIRS, by the command's name.
for command in natjoin natjoin-sql; do
  loaded="$(cd "$work" && mkdir -p share && rm -rf share/bash-completion &&
    mkdir -p share/bash-completion && ln -s "$dir" share/bash-completion/completions &&
    XDG_DATA_DIRS="$work/share" BASH_COMPLETION_USER_DIR="$work/none" bash --norc --noprofile -c \
      'source "$1" && __load_completion "$2" && complete -p "$2"' _ "$framework" "$command" 2>&1)"
  if [[ "$loaded" == "complete -F _"* ]]; then
    check_pass "bash-completion's loader loads $command"
  else
    check_fail "bash-completion's loader loads $command from $dir" "$loaded"
  fi
done

check_summary
