#!/usr/bin/env bash
# The installed program, two ways (run by ctest, see tests/Package.cmake):
#   package_test.sh package BUILD_DIR VERSION DIALOGUE_TESTS FILTER
#     builds the .deb with CPack from BUILD_DIR into a temporary directory,
#     checks its control fields and contents, unpacks it with dpkg -x into a
#     temporary root and runs the unpacked program: once without a terminal,
#     and through the dialogue tests that FILTER selects.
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

field() {
  dpkg-deb --field "$1" "$2"
}

check_package() {
  local build=$1 version=$2 tests=$3 filter=$4
  # CPack's DEB generator runs file on every installed file.
  need cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file groff:groff-base man:man-db setsid:util-linux
  work=$(mktemp -d "${TMPDIR:-/tmp}/interpreter-package-XXXXXX")
  trap 'rm -rf "$work"' EXIT

  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
  local debs=("$work"/out/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
  local deb=${debs[0]}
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
  expected=$'./usr/bin/interpreter-interface\n./usr/share/man/man1/interpreter-interface.1'
  actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
  [ "$actual" = "$expected" ] || fail "the package holds other files than expected:"$'\n'"$actual"

  local root=$work/root
  dpkg -x "$deb" "$root"
  local binary=$root/usr/bin/interpreter-interface
  [ -x "$binary" ] || fail "no executable $binary"
  check_page "$root/usr/share/man/man1/interpreter-interface.1" "$version"

  # Without any terminal: one line on standard error and status 1.
  local status=0
  (cd "$work" && setsid --wait "$binary" </dev/null >"$work/no-tty.out" 2>"$work/no-tty.err") || status=$?
  [ "$status" -eq 1 ] || fail "without a terminal the installed program ended with status $status"
  [ "$(cat "$work/no-tty.err")" = "interpreter-interface: keystrokes cannot be read without a terminal" ] ||
    fail "without a terminal the installed program said: $(cat "$work/no-tty.err")"

  # A short session in a pseudo-terminal, with the installed program.
  INTERPRETER_BINARY=$binary "$tests" --gtest_filter="$filter" --gtest_brief=1 >"$work/session.log" 2>&1 ||
    fail "the dialogue tests failed against the installed program:"$'\n'"$(cat "$work/session.log")"
  grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$work/session.log" ||
    fail "no dialogue test matched '$filter':"$'\n'"$(cat "$work/session.log")"
  echo "package_test: $(basename "$deb") installs and runs: $(grep -E '^\[  PASSED  \]' "$work/session.log")"
}

case ${1:-} in
package)
  [ $# -eq 5 ] || fail "usage: $0 package BUILD_DIR VERSION DIALOGUE_TESTS FILTER"
  check_package "$2" "$3" "$4" "$5"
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
