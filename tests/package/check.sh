#!/usr/bin/env bash
# Checks the installed tree and the Debian package of a release build: cmake --install,
# the man pages (lint and rendering), the copyright file and the changelog, cpack -G DEB,
# the control fields, lintian (no error, no warning, no overrides), and the packaged
# binary run on examples/staff.txt against tests/package/staff.expected.txt.
# Usage: bash tests/package/check.sh [BUILD_DIR]   (default build/release, already built)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build="${1:-build/release}"

passed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  echo "package: $passed passed, 1 failed"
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
  done
  echo share/doc/natjoin/changelog.gz
  echo share/doc/natjoin/copyright
)"
expected_files="$(sort <<<"$expected_files")"

# 1. cmake --install puts the binaries, the man pages and the two documents where they belong.
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install $build: $(cat "$tmp/install.log")"
installed="$(cd "$tmp/prefix" && find . -type f | sed 's|^\./||' | sort)"
[ "$installed" = "$expected_files" ] || fail "cmake --install made other files than expected:
$installed"
for command in "${commands[@]}"; do
  [ -x "$tmp/prefix/bin/$command" ] || fail "bin/$command is not executable"
done
pass "cmake --install: $(tr '\n' ' ' <<<"$expected_files")"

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
  sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS")
  [ "$command" = natjoin ] && sections+=(DIAGNOSTICS EXAMPLES)
  for section in "${sections[@]}"; do
    grep -q "^$section\$" "$tmp/man.txt" || fail "man -l $command.1.gz has no $section section"
  done
  grep -A1 '^NAME$' "$tmp/man.txt" | grep -q "^ *$command - " ||
    fail "the NAME section of $command.1 does not name $command"
done
pass "groff -man -ww -z prints nothing; man -l renders each page and its sections"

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
reported="$("$build/natjoin" --version)"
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

# 9. lintian finds no error and no warning; overrides are not honoured, and none is shipped.
echo "lintian: $(lintian --version)"
lintian --no-override --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1
status=$?
cat "$tmp/lintian.txt"
tags="$(grep -E '^[EW]: ' "$tmp/lintian.txt")"
[ "$status" -eq 0 ] && [ -z "$tags" ] || fail "lintian (status $status) reports errors or warnings"
pass "lintian: no error, no warning"

# 10. The unpacked binary gives the expected output for the bundled example.
stdout="$("$tmp/root/usr/bin/natjoin" examples/staff.txt "$tmp/staff.out" 2>"$tmp/stderr")"
status=$?
[ "$status" -eq 0 ] || fail "packaged natjoin exited $status on examples/staff.txt: $stdout"
[ -z "$stdout" ] || fail "packaged natjoin printed: $stdout"
[ ! -s "$tmp/stderr" ] || fail "packaged natjoin wrote to standard error: $(cat "$tmp/stderr")"
[ -f "$tmp/staff.out" ] || fail "packaged natjoin wrote no output file"
diff -u tests/package/staff.expected.txt "$tmp/staff.out" >"$tmp/diff.txt" 2>&1 ||
  fail "packaged natjoin output differs from tests/package/staff.expected.txt:
$(cat "$tmp/diff.txt")"
pass "packaged natjoin on examples/staff.txt matches tests/package/staff.expected.txt"

# 11. The unpacked natjoin-sql writes its folder for the bundled example.
[ "$("$tmp/root/usr/bin/natjoin-sql" --version)" = "natjoin-sql $version" ] ||
  fail "packaged natjoin-sql --version prints \"$("$tmp/root/usr/bin/natjoin-sql" --version)\""
stdout="$("$tmp/root/usr/bin/natjoin-sql" examples/staff.txt "$tmp/staff-sql" 2>&1)" ||
  fail "packaged natjoin-sql failed on examples/staff.txt: $stdout"
[ "$(ls "$tmp/staff-sql" | tr '\n' ' ')" = "README.txt query.sql t1.csv t2.csv t3.csv " ] ||
  fail "packaged natjoin-sql wrote: $(ls "$tmp/staff-sql")"
pass "packaged natjoin-sql on examples/staff.txt writes t1.csv to t3.csv, query.sql and README.txt"

echo "package: $passed passed, 0 failed"
