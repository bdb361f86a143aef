#!/usr/bin/env bash
# Checks the installed tree and the Debian package of a release build: cmake --install,
# the man page (lint and rendering), cpack -G DEB, the control fields, and the packaged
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

[ -x "$build/natjoin" ] || fail "$build/natjoin is not built (run: cmake --workflow --preset release)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# 1. cmake --install puts the binary and the man page where they belong.
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install $build: $(cat "$tmp/install.log")"
[ -x "$tmp/prefix/bin/natjoin" ] || fail "cmake --install made no executable bin/natjoin"
[ -f "$tmp/prefix/share/man/man1/natjoin.1" ] || fail "cmake --install made no share/man/man1/natjoin.1"
[ -x "$tmp/prefix/bin/natjoin-sql" ] || fail "cmake --install made no executable bin/natjoin-sql"
[ -f "$tmp/prefix/share/man/man1/natjoin-sql.1" ] || fail "cmake --install made no share/man/man1/natjoin-sql.1"
pass "cmake --install: bin/natjoin, bin/natjoin-sql and their man pages"

# 2. The man pages are free of groff warnings and render.
for page in natjoin natjoin-sql; do
  man_page="$tmp/prefix/share/man/man1/$page.1"
  lint="$(groff -man -ww -z "$man_page" 2>&1)"
  [ -z "$lint" ] || fail "groff -man -ww -z $page.1 reports: $lint"
  pass "groff -man -ww -z $page.1 prints nothing"
  MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$man_page" >"$tmp/man.txt" 2>"$tmp/man.err" ||
    fail "man -l $page.1 exited non-zero: $(cat "$tmp/man.err")"
  [ ! -s "$tmp/man.err" ] || fail "man -l $page.1 wrote to standard error: $(cat "$tmp/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
    grep -q "^$section\$" "$tmp/man.txt" || fail "man -l $page.1 output has no $section section"
  done
  pass "man -l $page.1 renders NAME, SYNOPSIS, DESCRIPTION, EXIT STATUS, DIAGNOSTICS, EXAMPLES"
done

# 3. cpack builds the .deb; its version is the one the binary reports.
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

# 4. The control fields.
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

# 5. The package holds the binary and the man page, and nothing else.
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)"
expected_files="$(printf '%s\n' ./usr/bin/natjoin ./usr/bin/natjoin-sql ./usr/share/man/man1/natjoin-sql.1 \
  ./usr/share/man/man1/natjoin.1 | sort)"
[ "$files" = "$expected_files" ] || fail "the package holds other files than expected: $files"
pass "dpkg-deb -c: usr/bin/natjoin, usr/bin/natjoin-sql and their man pages"

# 6. The unpacked binary gives the expected output for the bundled example.
dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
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

# 7. The unpacked natjoin-sql writes its folder for the bundled example.
[ "$("$tmp/root/usr/bin/natjoin-sql" --version)" = "natjoin-sql $version" ] ||
  fail "packaged natjoin-sql --version prints \"$("$tmp/root/usr/bin/natjoin-sql" --version)\""
stdout="$("$tmp/root/usr/bin/natjoin-sql" examples/staff.txt "$tmp/staff-sql" 2>&1)" ||
  fail "packaged natjoin-sql failed on examples/staff.txt: $stdout"
[ "$(ls "$tmp/staff-sql" | tr '\n' ' ')" = "README.txt query.sql t1.csv t2.csv t3.csv " ] ||
  fail "packaged natjoin-sql wrote: $(ls "$tmp/staff-sql")"
pass "packaged natjoin-sql on examples/staff.txt writes t1.csv to t3.csv, query.sql and README.txt"

echo "package: $passed passed, 0 failed"
