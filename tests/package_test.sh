#!/usr/bin/env bash
# The Debian package and the installed program (run by ctest, see
# tests/Package.cmake):
#   package_test.sh build SOURCE_DIR OUT_DIR
#     builds the source and binary packages from SOURCE_DIR with
#     dpkg-buildpackage (tools/debian-package.sh, without the package's own
#     tests, which this suite runs already) into OUT_DIR.
#   package_test.sh package OUT_DIR VERSION DIALOGUE_TESTS FILTER SOURCE_DIR
#     checks the packages built there: the .changes (source and binary), the
#     .deb's control fields and contents (the copyright file against
#     SOURCE_DIR/LICENSE, the changelog, compression), the program's hardening;
#     unpacks the .deb with dpkg -x into a temporary root and runs the
#     unpacked program: without a terminal, with and without arguments (which
#     it ignores), and through the dialogue tests that FILTER selects.
#   package_test.sh lintian OUT_DIR
#     fails on any error or warning of lintian --pedantic on the .changes
#     there (the source package and the binary ones); skipped (status 77)
#     where lintian is not installed.
#   package_test.sh manpage PAGE VERSION
#     renders the manual page with groff and man, failing on any warning.
set -euo pipefail

fail() {
  echo "package_test: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing (Debian package ${tool#*:})"
  done
}

# Any warning groff or man gives about the page fails the check.
check_page() {
  local page=$1 version=$2 warnings
  [ -s "$page" ] || fail "no manual page at $page"
  grep -q "^\.TH .*\"interpreter-interface $version\"" "$page" || fail "$page does not carry version $version"
  for device in ps utf8; do
    warnings=$(groff -ww -z -man -T"$device" "$page" 2>&1) || fail "groff -T$device failed on $page: $warnings"
    [ -z "$warnings" ] || fail "groff -T$device warns about $page:"$'\n'"$warnings"
  done
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed on $page: $warnings"
  [ -z "$warnings" ] || fail "man -l warns about $page:"$'\n'"$warnings"
}

# A new temporary directory $work, removed on exit.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/interpreter-package-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# Sets changes to the one .changes that OUT_DIR holds.
find_changes() {
  local all=("$1"/*.changes)
  [ "${#all[@]}" -eq 1 ] && [ -f "${all[0]}" ] || fail "$1 holds no single .changes: ${all[*]}"
  changes=${all[0]}
}

field() {
  dpkg-deb --field "$1" "$2"
}

# As gzip -9n makes it: no name and no time in the header (bytes 4 to 9),
# maximum compression flagged (byte 9 is 2).
check_compressed() {
  gzip -t "$1" || fail "$1 is not a sound gzip file"
  [ "$(od -An -tx1 -j3 -N6 "$1" | tr -d ' ')" = 000000000002 ] ||
    fail "$1 was not compressed with gzip -9n (header $(od -An -tx1 -N10 "$1"))"
}

# The copyright file is machine-readable and carries the licence of the tree;
# the changelog's newest entry is of the package's version.
check_docs() {
  local doc=$1 version=$2 source=$3
  [ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
  # The licence's text in the copyright file, its paragraphs' dots and
  # indentation taken off, is LICENSE's from the permission on.
  diff <(sed -n '/^ Permission/,$p' "$doc/copyright" | sed 's/^ \.$//; s/^ //') \
    <(sed -n '/^Permission/,$p' "$source/LICENSE") >"$work/licence.diff" ||
    fail "the copyright file's licence differs from LICENSE:"$'\n'"$(cat "$work/licence.diff")"
  grep -q '^Copyright (c) 2026 The interpreter-interface authors$' "$source/LICENSE" || fail "LICENSE names other holders"
  check_compressed "$doc/changelog.gz"
  local top
  top=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) || fail "the changelog does not parse"
  [ "$top" = "$version" ] || fail "the changelog's newest entry is of version $top, not $version"
}

# The hardening of Debian 12's dpkg-buildflags (hardening=+all): a
# position-independent executable, relocations read-only and bound at start,
# the stack protector and the checked (fortified) functions; and the program
# stripped, its symbols and its compiler's .comment left out. Where
# devscripts' hardening-check is installed, it must agree (less control-flow
# protection, which Debian 12's flags do not give; its stack clash check
# reports "unknown" and does not fail).
check_hardening() {
  local binary=$1 header dynamic segments symbols sections
  header=$(readelf -hW "$binary") && dynamic=$(readelf -dW "$binary") && segments=$(readelf -lW "$binary") &&
    symbols=$(readelf --dyn-syms -W "$binary") && sections=$(readelf -SW "$binary") || fail "readelf cannot read $binary"
  grep -Eq '^ *Type: +DYN ' <<<"$header" && grep -Eq '\(FLAGS_1\).* PIE' <<<"$dynamic" ||
    fail "$binary is no position-independent executable"
  grep -Eq '\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "$binary is not bound at start (-z now)"
  grep -q GNU_RELRO <<<"$segments" || fail "$binary has no read-only relocations (-z relro)"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$binary has no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
    fail "$binary calls no checked function (_FORTIFY_SOURCE)"
  if grep -Eq ' \.(symtab|comment|debug_[a-z]+) ' <<<"$sections"; then
    fail "$binary is not stripped:"$'\n'"$(grep -E ' \.(symtab|comment|debug_[a-z]+) ' <<<"$sections")"
  fi
  if command -v hardening-check >/dev/null; then
    hardening-check --nocfprotection "$binary" >"$work/hardening.log" 2>&1 ||
      fail "hardening-check finds $binary unhardened:"$'\n'"$(cat "$work/hardening.log")"
  fi
}

# The .changes of a full build: the source package (native, its one tarball)
# and the binary one.
check_changes() {
  local changes=$1 version=$2 arch dsc
  arch=$(dpkg --print-architecture)
  [ "$(basename "$changes")" = "interpreter-interface_${version}_$arch.changes" ] ||
    fail "unexpected .changes file name $(basename "$changes")"
  [ "$(control_field Architecture "$changes")" = "source $arch" ] ||
    fail "the .changes is of '$(control_field Architecture "$changes")', not of the source and $arch"
  local file
  for file in "interpreter-interface_$version.dsc" "interpreter-interface_$version.tar.xz" \
    "interpreter-interface_${version}_$arch.deb"; do
    grep -Eq "^ [0-9a-f]{32} [0-9]+ [a-z]+ optional $file\$" "$changes" || fail "the .changes lists no $file"
    [ -f "$(dirname "$changes")/$file" ] || fail "no $file beside the .changes"
  done
  dsc=$(dirname "$changes")/interpreter-interface_$version.dsc
  [ "$(control_field Format "$dsc")" = "3.0 (native)" ] || fail "the source package is of format '$(control_field Format "$dsc")'"
}

# A field of a control file (a .changes or a .dsc): its first line.
control_field() {
  sed -n "s/^$1: //p" "$2" | head -n 1
}

check_package() {
  local out=$1 version=$2 tests=$3 filter=$4 source=$5
  need dpkg-deb:dpkg dpkg-parsechangelog:dpkg-dev readelf:binutils groff:groff-base man:man-db setsid:util-linux
  make_work
  local changes
  find_changes "$out"
  check_changes "$changes" "$version"
  local deb
  deb=$out/interpreter-interface_${version}_$(dpkg --print-architecture).deb

  [ "$(field "$deb" Package)" = interpreter-interface ] || fail "Package is '$(field "$deb" Package)'"
  [ "$(field "$deb" Version)" = "$version" ] || fail "Version is '$(field "$deb" Version)', not $version"
  [[ "$(field "$deb" Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] ||
    fail "Maintainer is '$(field "$deb" Maintainer)'"
  [ "$(field "$deb" Description | wc -l)" -ge 2 ] || fail "Description has no long part"
  # Found by dpkg-shlibdeps: at least the C library.
  [[ "$(field "$deb" Depends)" =~ (^|, )libc6\ \(\>=\ [0-9] ]] || fail "Depends is '$(field "$deb" Depends)'"

  local expected actual
  local doc=./usr/share/doc/interpreter-interface
  expected=$(printf '%s\n' ./usr/bin/interpreter-interface "$doc/changelog.gz" "$doc/copyright" \
    ./usr/share/man/man1/interpreter-interface.1.gz)
  actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
  [ "$actual" = "$expected" ] || fail "the package holds other files than expected:"$'\n'"$actual"

  local root=$work/root
  dpkg -x "$deb" "$root"
  local binary=$root/usr/bin/interpreter-interface
  [ -x "$binary" ] || fail "no executable $binary"
  check_compressed "$root/usr/share/man/man1/interpreter-interface.1.gz"
  gzip -dc "$root/usr/share/man/man1/interpreter-interface.1.gz" >"$work/page.1"
  check_page "$work/page.1" "$version"
  check_docs "$root/$doc" "$version" "$source"
  check_hardening "$binary"

  # Without any terminal: one line on standard error and status 1.
  local status=0
  (cd "$work" && setsid --wait "$binary" </dev/null >"$work/no-tty.out" 2>"$work/no-tty.err") || status=$?
  [ "$status" -eq 1 ] || fail "without a terminal the installed program ended with status $status"
  [ "$(cat "$work/no-tty.err")" = "interpreter-interface: keystrokes cannot be read without a terminal" ] ||
    fail "without a terminal the installed program said: $(cat "$work/no-tty.err")"
  # The program takes no arguments: with any, it does exactly as without.
  local arguments
  for arguments in --help --version "-h prog.txt"; do
    status=0
    # shellcheck disable=SC2086 # the words are the arguments
    (cd "$work" && setsid --wait "$binary" $arguments </dev/null >"$work/args.out" 2>"$work/args.err") || status=$?
    if [ "$status" -ne 1 ] || ! cmp -s "$work/args.out" "$work/no-tty.out" || ! cmp -s "$work/args.err" "$work/no-tty.err"; then
      fail "with the arguments $arguments the installed program did otherwise than without (status $status):"$'\n'"$(cat "$work/args.out" "$work/args.err")"
    fi
  done

  # A short session in a pseudo-terminal, with the installed program.
  INTERPRETER_BINARY=$binary "$tests" --gtest_filter="$filter" --gtest_brief=1 >"$work/session.log" 2>&1 ||
    fail "the dialogue tests failed against the installed program:"$'\n'"$(cat "$work/session.log")"
  grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$work/session.log" ||
    fail "no dialogue test matched '$filter':"$'\n'"$(cat "$work/session.log")"
  echo "package_test: $(basename "$deb") installs and runs: $(grep -E '^\[  PASSED  \]' "$work/session.log")"
}

case ${1:-} in
build)
  [ $# -eq 3 ] || fail "usage: $0 build SOURCE_DIR OUT_DIR"
  need dpkg-buildpackage:dpkg-dev dh:debhelper
  # The package's own tests are those of this suite: left out here. The
  # build takes as many jobs as the suite's build (make test's JOBS).
  DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" DEB_BUILD_PROFILES=nocheck \
    bash "$2/tools/debian-package.sh" "$3" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >"$3.log" 2>&1 ||
    fail "dpkg-buildpackage failed:"$'\n'"$(tail -n 40 "$3.log")"
  echo "package_test: dpkg-buildpackage built $(cd "$3" && echo *.changes)"
  ;;
package)
  [ $# -eq 6 ] || fail "usage: $0 package OUT_DIR VERSION DIALOGUE_TESTS FILTER SOURCE_DIR"
  check_package "$2" "$3" "$4" "$5" "$6"
  ;;
lintian)
  [ $# -eq 2 ] || fail "usage: $0 lintian OUT_DIR"
  if ! command -v lintian >/dev/null; then
    echo "package_test: lintian is not installed (Debian package lintian); the check is skipped"
    exit 77
  fi
  make_work
  find_changes "$2"
  # Every tag is shown, notes and experimental ones included; errors and
  # warnings fail. lintian's own remark about running as root is no finding.
  status=0
  lintian --pedantic --display-info --display-experimental --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 ||
    status=$?
  grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian --pedantic finds errors or warnings in $(basename "$changes") (status $status)"
  echo "package_test: lintian --pedantic reports no error or warning on $(basename "$changes")"
  ;;
manpage)
  [ $# -eq 3 ] || fail "usage: $0 manpage PAGE VERSION"
  need groff:groff-base man:man-db
  check_page "$2" "$3"
  ;;
*)
  fail "usage: $0 build|package|lintian|manpage ..."
  ;;
esac
