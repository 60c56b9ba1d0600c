#!/usr/bin/env bash
# The installed program, two ways (run by ctest, see tests/Package.cmake):
#   package_test.sh package BUILD_DIR VERSION DIALOGUE_TESTS FILTER SOURCE_DIR
#     builds the .deb with CPack from BUILD_DIR into a temporary directory,
#     checks its control fields and contents (the copyright file against
#     SOURCE_DIR/LICENSE, the changelog, compression), unpacks it with dpkg -x into a
#     temporary root and runs the unpacked program: without a terminal, with
#     and without arguments (which it ignores), and through the dialogue
#     tests that FILTER selects.
#   package_test.sh lintian BUILD_DIR
#     builds the .deb the same way and fails on any error or warning of
#     lintian --pedantic; skipped (status 77) where lintian is not installed.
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

# Builds the .deb with CPack from BUILD_DIR into a new temporary directory
# $work, removed on exit, and sets deb to its path.
make_deb() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/interpreter-package-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cpack -G DEB --config "$1/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
  local debs=("$work"/out/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
  deb=${debs[0]}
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

check_package() {
  local build=$1 version=$2 tests=$3 filter=$4 source=$5
  # CPack's DEB generator runs file on every installed file.
  need cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file groff:groff-base man:man-db setsid:util-linux
  local deb
  make_deb "$build"
  [ "$(basename "$deb")" = "interpreter-interface_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package file name $(basename "$deb")"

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
package)
  [ $# -eq 6 ] || fail "usage: $0 package BUILD_DIR VERSION DIALOGUE_TESTS FILTER SOURCE_DIR"
  check_package "$2" "$3" "$4" "$5" "$6"
  ;;
lintian)
  [ $# -eq 2 ] || fail "usage: $0 lintian BUILD_DIR"
  if ! command -v lintian >/dev/null; then
    echo "package_test: lintian is not installed (Debian package lintian); the check is skipped"
    exit 77
  fi
  need cpack:cmake dpkg-shlibdeps:dpkg-dev file:file
  make_deb "$2"
  # Every tag is shown, notes included; errors and warnings fail. lintian's
  # own remark about running as root is no finding.
  status=0
  lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian --pedantic finds errors or warnings in $(basename "$deb") (status $status)"
  echo "package_test: lintian --pedantic reports no error or warning on $(basename "$deb")"
  ;;
manpage)
  [ $# -eq 3 ] || fail "usage: $0 manpage PAGE VERSION"
  need groff:groff-base man:man-db
  check_page "$2" "$3"
  ;;
*)
  fail "usage: $0 package|manpage ..."
  ;;
esac
