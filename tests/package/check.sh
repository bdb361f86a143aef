#!/usr/bin/env bash
# Checks the installed tree and the Debian package of a release build: cmake --install,
# the man pages (lint, rendering, cross references, the files their examples use), the
# bash completion and the sample inputs, the copyright file and the changelog, cpack -G
# DEB, the control fields, the hardening of both binaries (hardening-check), lintian (no
# error, no warning, no overrides; with -I --pedantic, no hardening tag), the packaged
# completion run by tests/completion/run.sh, and the packaged binary run on its own copy
# of examples/staff.txt against tests/package/staff.expected.txt.
# Usage: bash tests/package/check.sh [BUILD_DIR]   (default build/release, already built)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build="${1:-build/release}"

check_show_passes=yes
source tests/lib/check.sh || exit 1
pass() { check_pass "$*"; }
# Each step needs the ones before it: the first failure ends the run.
fail() {
  check_fail "$*"
  check_summary
  exit 1
}

# need COMMAND PACKAGE: install PACKAGE when COMMAND is missing and we are root.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -ne 0 ]; then
    fail "$1 is missing; install it with: sudo apt-get install -y $2"
  fi
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2"; } >/dev/null 2>&1 ||
    fail "apt-get could not install $2 (needed for $1)"
  command -v "$1" >/dev/null 2>&1 || fail "$1 is still missing after installing $2"
}

need groff groff-base
need man man-db
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file
need dpkg-parsechangelog dpkg-dev
need gzip gzip
need lintian lintian
need hardening-check devscripts
need objdump binutils

[ -x "$build/natjoin" ] || fail "$build/natjoin is not built (run: cmake --workflow --preset release)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Every command has its page man/COMMAND.1 in the source tree, and the page's name is the
# command's. The expected installed files follow from them.
commands=()
for page in man/*.1; do commands+=("$(basename "$page" .1)"); done
[ ${#commands[@]} -gt 0 ] || fail "man/ holds no page"
expected_files="$(
  for command in "${commands[@]}"; do
    echo "bin/$command"
    echo "share/man/man1/$command.1.gz"
    echo "share/bash-completion/completions/$command"
  done
  echo share/doc/natjoin/changelog.gz
  echo share/doc/natjoin/copyright
  echo share/lintian/overrides/natjoin
  for example in examples/*.txt; do echo "share/doc/natjoin/$example"; done
)"
expected_files="$(sort <<<"$expected_files")"

# 1. cmake --install puts the binaries, the man pages, the completion files, the examples
#    and the two documents where they belong.
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install $build: $(cat "$tmp/install.log")"
installed="$(cd "$tmp/prefix" && find . -type f | sed 's|^\./||' | sort)"
[ "$installed" = "$expected_files" ] || fail "cmake --install made other files than expected:
$installed"
for command in "${commands[@]}"; do
  [ -x "$tmp/prefix/bin/$command" ] || fail "bin/$command is not executable"
done
pass "cmake --install: $(tr '\n' ' ' <<<"$expected_files")"

# 1b. The completion files and the sample inputs are the source tree's, byte for byte,
#     and readable by all, as bash-completion and a reader of the examples need.
for command in "${commands[@]}"; do
  cmp -s "completion/$command" "$tmp/prefix/share/bash-completion/completions/$command" ||
    fail "the installed completion for $command differs from completion/$command"
done
for example in examples/*.txt; do
  cmp -s "$example" "$tmp/prefix/share/doc/natjoin/$example" ||
    fail "the installed $example differs from the source tree's"
done
unreadable="$(find "$tmp/prefix/share" -type f ! -perm -0444)"
[ -z "$unreadable" ] || fail "installed files not readable by all: $unreadable"
pass "completion files and examples installed as in completion/ and examples/"

# 2. Compressed as Debian does (gzip -9n): maximum compression, no stored name, no time.
for gz in "$tmp"/prefix/share/man/man1/*.gz "$tmp/prefix/share/doc/natjoin/changelog.gz"; do
  gzip -t "$gz" || fail "$gz is not a whole gzip file"
  header="$(od -A n -t x1 -N 10 "$gz" | tr -d ' \n')"
  # ID1 ID2 CM, FLG (no name, no comment), MTIME 0, XFL 2 (slowest, best compression).
  [[ "$header" == 1f8b08000000000002* ]] || fail "$gz has the gzip header $header, not gzip -9n's"
done
pass "man pages and changelog.gz: gzip -9n headers"

# 3. Each man page is free of groff warnings and renders.
for command in "${commands[@]}"; do
  man_page="$tmp/prefix/share/man/man1/$command.1.gz"
  lint="$(gzip -dc "$man_page" | groff -man -ww -z 2>&1)"
  [ -z "$lint" ] || fail "groff -man -ww -z on $command.1 reports: $lint"
  MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$man_page" >"$tmp/man.txt" 2>"$tmp/man.err" ||
    fail "man -l $command.1.gz exited non-zero: $(cat "$tmp/man.err")"
  [ ! -s "$tmp/man.err" ] || fail "man -l $command.1.gz wrote to standard error: $(cat "$tmp/man.err")"
  warnings="$(MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$man_page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man --warnings -l $command.1.gz reports: $warnings"
  lexgrog "$man_page" >"$tmp/lexgrog.txt" 2>&1 ||
    fail "lexgrog cannot read the NAME section of $command.1: $(cat "$tmp/lexgrog.txt")"
  sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES "SEE ALSO")
  for section in "${sections[@]}"; do
    grep -q "^$section\$" "$tmp/man.txt" || fail "man -l $command.1.gz has no $section section"
  done
  grep -A1 '^NAME$' "$tmp/man.txt" | grep -q "^ *$command - " ||
    fail "the NAME section of $command.1 does not name $command"
  # SEE ALSO names every other command's page.
  sed -n '/^SEE ALSO$/,/^[^ ]/p' "$tmp/man.txt" | tr -d '\n' | tr -s ' ' >"$tmp/see_also.txt"
  for other in "${commands[@]}"; do
    [ "$other" = "$command" ] || grep -q "$other(1)" "$tmp/see_also.txt" ||
      fail "the SEE ALSO section of $command.1 does not name $other(1)"
  done
  # Every installed path that the page names (its FILES and EXAMPLES) is installed.
  grep -o '/usr/share/[^ ")]*' "$tmp/man.txt" | sort -u >"$tmp/named_paths.txt"
  grep -qx '/usr/share/doc/natjoin/examples' "$tmp/named_paths.txt" &&
    grep -q 'ex=/usr/local/share/doc/natjoin/examples$' "$tmp/man.txt" ||
    fail "the examples of $command.1 do not take the examples of the package or of cmake --install"
  while IFS= read -r path; do
    [ -e "$tmp/prefix/${path#/usr/}" ] || fail "$command.1 names $path, which is not installed"
  done <"$tmp/named_paths.txt"
done
pass "groff -ww, man --warnings and lexgrog are silent; each page renders its sections, names the other pages and installed files only"

# 4. The copyright file carries LICENSE: its holder and, undone from the format's
#    indentation and " ." lines, its terms word for word.
copyright="$tmp/prefix/share/doc/natjoin/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format: $(head -n 1 "$copyright")"
holder="$(sed -n 's/^Copyright (c) //p' LICENSE)"
grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not name \"$holder\""
# The License field's text runs to the end of its paragraph, the first blank line.
awk 'body && /^[ \t]*$/ { exit } body { sub(/^ /, ""); sub(/^\.$/, ""); print } /^License: / { body = 1 }' \
  "$copyright" >"$tmp/terms.txt"
sed '1,/^Copyright (c) /d' LICENSE | sed '1{/^$/d}' >"$tmp/licence_terms.txt"
diff -u "$tmp/licence_terms.txt" "$tmp/terms.txt" >"$tmp/diff.txt" ||
  fail "the copyright file's terms differ from LICENSE:
$(cat "$tmp/diff.txt")"
pass "copyright: machine-readable, holder \"$holder\", the terms of LICENSE"

# 5. cpack builds the .deb; its version is the one the binary reports.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
reported="$("$build/natjoin" --version | head -n 1)"
[ "$reported" = "natjoin $version" ] ||
  fail "natjoin --version prints \"$reported\", the project version is $version"
(cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack -G DEB: $(cat "$tmp/cpack.log")"
debs=("$tmp"/pkg/natjoin_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no natjoin_${version}_*.deb: $(ls "$tmp/pkg")"
deb="${debs[0]}"
pass "cpack -G DEB: $(basename "$deb")"

# 6. The control fields.
dpkg-deb -I "$deb" >"$tmp/info.txt" 2>&1 || fail "dpkg-deb -I: $(cat "$tmp/info.txt")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = natjoin ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is \"$(field Architecture)\""
[ "$(field Section)" = utils ] || fail "Section is \"$(field Section)\""
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer is \"$(field Maintainer)\", not \"Name <address>\""
depends=", $(field Depends),"
# libgcc-s1 is needed only when the binary links libgcc_s itself (libstdc++6 depends on it).
libs="libc6 libstdc++6"
readelf -d "$build/natjoin" | grep -q 'NEEDED.*libgcc_s\.so' && libs="$libs libgcc-s1"
for lib in $libs; do
  [[ "$depends" == *", $lib "* || "$depends" == *", $lib,"* ]] || fail "Depends (\"$(field Depends)\") lacks $lib"
done
description="$(field Description)"
[ "$(head -n 1 <<<"$description")" = "$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "Description summary is \"$(head -n 1 <<<"$description")\""
[ "$(wc -l <<<"$description")" -gt 1 ] || fail "Description has no long text: $description"
long_line="$(awk 'length > 79' <<<"$description")"
[ -z "$long_line" ] || fail "Description has a line longer than 79 characters: $long_line"
pass "dpkg-deb -I: Package, Version, Architecture, Section, Maintainer, Depends, Description"

# 7. The package holds what cmake --install makes, under /usr, and nothing else.
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | sort)"
[ "$files" = "$expected_files" ] || fail "the package holds other files than expected:
$files"
pass "dpkg-deb -c: the same files under /usr"

# 8. The changelog's entry is the package's version, by the package's maintainer.
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
gzip -dc "$tmp/root/usr/share/doc/natjoin/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
  fail "changelog.gz is for version \"$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)\", not $version"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Maintainer)" = "$(field Maintainer)" ] ||
  fail "changelog.gz is signed \"$(dpkg-parsechangelog -l "$tmp/changelog" -S Maintainer)\", not by the Maintainer"
pass "changelog.gz: version $version, by the Maintainer"

# 9. Both binaries are hardened as Debian's packages are. Every object of each was
#    compiled, and each was linked, with the hardening flags (the build's own commands,
#    from Ninja), and hardening-check finds the result in the packaged binary.
[ -f "$build/build.ninja" ] || fail "$build is not a Ninja build (configure it with the release preset)"
compile_flags=(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -fPIE)
link_flags=(-pie -Wl,-z,relro,-z,now)
echo 'int main() {}' | g++ -x c++ - -pie -fPIE -o "$tmp/empty" || fail "g++ cannot link an empty program"
startup_endbr="$(objdump -d "$tmp/empty" | grep -c endbr64)"
fortify_checked=()
for command in "${commands[@]}"; do
  ninja -C "$build" -t commands "$command" >"$tmp/commands.txt" 2>&1 ||
    fail "ninja -t commands $command: $(cat "$tmp/commands.txt")"
  grep -- ' -c ' "$tmp/commands.txt" >"$tmp/compile.txt" || fail "no compile command for $command"
  for flag in "${compile_flags[@]}"; do
    unhardened="$(grep -v -- " $flag " "$tmp/compile.txt" | sed 's/.* -c //')"
    [ -z "$unhardened" ] || fail "$command: compiled without $flag: $unhardened"
  done
  link="$(grep -- " -o $command " "$tmp/commands.txt")"
  for flag in "${link_flags[@]}"; do
    [[ " $link " == *" $flag "* ]] || fail "$command: linked without $flag: $link"
  done

  binary="$tmp/root/usr/bin/$command"
  hardening-check -v "$binary" >"$tmp/hardening.txt" 2>&1
  cat "$tmp/hardening.txt"
  result() { sed -n "s/^ $1: //p" "$tmp/hardening.txt"; }
  for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
    [[ "$(result "$feature")" == yes* ]] || fail "hardening-check $command: $feature: $(result "$feature")"
  done
  # "unknown": no function with a stack frame large enough to need probes.
  [[ "$(result "Stack clash protection")" == @(yes|unknown)* ]] ||
    fail "hardening-check $command: Stack clash protection: $(result "Stack clash protection")"
  case "$(result "Fortify Source functions")" in
    yes* | unknown*) ;;
    "no, only unprotected functions found!")
      # Compiled with -D_FORTIFY_SOURCE=2 (checked above), yet no call in the program has
      # a buffer whose size the compiler knows, so none is replaced by its checked form.
      fortify_checked+=("usr/bin/$command")
      echo "note: $command was compiled with -D_FORTIFY_SOURCE=2; none of its calls has a buffer of a size known when compiling, so none became a checked call" ;;
    *) fail "hardening-check $command: Fortify Source functions: $(result "Fortify Source functions")" ;;
  esac
  if [[ "$(result "Control flow integrity")" != yes* ]]; then
    # The linker marks a binary for IBT and SHSTK only when every object linked in is
    # marked, and Debian 12's startup files (Scrt1.o, crti.o, crtn.o) are not. What
    # -fcf-protection puts into the program's own code is an endbr64 at every function
    # that may be reached indirectly: far more than the startup files' own.
    endbr="$(objdump -d "$binary" | grep -c endbr64)"
    [ "$endbr" -gt $((startup_endbr * 10)) ] ||
      fail "$command has $endbr endbr64 instructions, an empty program $startup_endbr: not built with -fcf-protection"
    echo "note: $command has $endbr endbr64 instructions (an empty program $startup_endbr); the IBT/SHSTK note is missing because the startup files lack it"
  fi
done
pass "hardening: compile and link flags, and hardening-check on both packaged binaries"

# 10. lintian finds no error and no warning, and, with its informational and pedantic
#     tags too, no hardening tag. The package overrides one tag, for the case shown in
#     step 9 (a binary compiled with fortification that has no call to fortify); the
#     override must be in use, so that it goes once its reason has gone.
echo "lintian: $(lintian --version)"
[ "${fortify_checked[*]}" = "usr/bin/natjoin-sql" ] ||
  fail "the lintian override names natjoin-sql, but step 9 found nothing to fortify in: ${fortify_checked[*]:-no binary}"
# lintian leaves files of its ELF cache (mldbm-elf-*) in TMPDIR: it gets this run's folder.
TMPDIR="$tmp" lintian -I --pedantic --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1
status=$?
cat "$tmp/lintian.txt"
tags="$(grep -E '^[EW]: ' "$tmp/lintian.txt")"
[ "$status" -eq 0 ] && [ -z "$tags" ] || fail "lintian (status $status) reports errors or warnings"
! grep -E ' hardening-|unused-override|binary-has-unneeded-section|odd-mark-in-description' "$tmp/lintian.txt" ||
  fail "lintian reports a hardening tag, an unused override, a section to strip or an odd mark"
pass "lintian -I --pedantic: no error, no warning, no hardening tag"

# 11. The packaged completion files complete both commands (tests/completion/run.sh).
bash tests/completion/run.sh "$tmp/root/usr/share/bash-completion/completions" >"$tmp/completion.txt" 2>&1 ||
  fail "the packaged bash completion: $(cat "$tmp/completion.txt")"
pass "packaged bash completion: $(tail -n 1 "$tmp/completion.txt")"

# 12. The unpacked binary gives the expected output for its own copy of the example.
example="$tmp/root/usr/share/doc/natjoin/examples/staff.txt"
stdout="$("$tmp/root/usr/bin/natjoin" "$example" "$tmp/staff.out" 2>"$tmp/stderr")"
status=$?
[ "$status" -eq 0 ] || fail "packaged natjoin exited $status on the packaged staff.txt: $stdout"
[ -z "$stdout" ] || fail "packaged natjoin printed: $stdout"
[ ! -s "$tmp/stderr" ] || fail "packaged natjoin wrote to standard error: $(cat "$tmp/stderr")"
[ -f "$tmp/staff.out" ] || fail "packaged natjoin wrote no output file"
diff -u tests/package/staff.expected.txt "$tmp/staff.out" >"$tmp/diff.txt" 2>&1 ||
  fail "packaged natjoin output differs from tests/package/staff.expected.txt:
$(cat "$tmp/diff.txt")"
pass "packaged natjoin on the packaged examples/staff.txt matches tests/package/staff.expected.txt"

# 13. The unpacked natjoin-sql writes its folder for the packaged example.
[ "$("$tmp/root/usr/bin/natjoin-sql" --version | head -n 1)" = "natjoin-sql $version" ] ||
  fail "packaged natjoin-sql --version prints \"$("$tmp/root/usr/bin/natjoin-sql" --version)\""
stdout="$("$tmp/root/usr/bin/natjoin-sql" "$example" "$tmp/staff-sql" 2>&1)" ||
  fail "packaged natjoin-sql failed on the packaged staff.txt: $stdout"
[ "$(ls "$tmp/staff-sql" | tr '\n' ' ')" = "README.txt query.sql t1.csv t2.csv t3.csv " ] ||
  fail "packaged natjoin-sql wrote: $(ls "$tmp/staff-sql")"
pass "packaged natjoin-sql on the packaged staff.txt writes t1.csv to t3.csv, query.sql and README.txt"

check_summary
