#!/usr/bin/env bash
# The Windows download (run by ctest, see cmake/Windows.cmake):
#   package_zip_test.sh BUILD_DIR VERSION WINE_RUN WINE_PREFIX
# builds the zip with CPack from BUILD_DIR into a temporary directory, checks
# its name and contents (the .exe, the README, the licence, the runtime's
# notices and the Windows manual as plain text with CR LF line breaks) and runs the unpacked program under Wine without a
# console: the unknown-command row once, one line on standard error, status 1.
set -euo pipefail

fail() {
  echo "package_zip_test: $*" >&2
  exit 1
}

build=$1 version=$2 wine_run=$3 wine_prefix=$4
for tool in cpack unzip setsid; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/interpreter-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
name=interpreter-interface-$version-win64
zip=$work/out/$name.zip
[ -f "$zip" ] || fail "no $name.zip among: $(ls "$work/out")"

expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/THIRD-PARTY.txt" "$name/interpreter-interface.exe" \
  "$name/interpreter-interface.txt")
actual=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[ "$actual" = "$expected" ] || fail "the zip holds other files than expected:"$'\n'"$actual"

unzip -q "$zip" -d "$work/unpacked"
top=$work/unpacked/$name
for text in LICENSE.txt README.txt THIRD-PARTY.txt interpreter-interface.txt; do
  [ -s "$top/$text" ] || fail "$text is empty"
  # Every line ends in CR LF; no overstrike or escape sequence is left.
  if grep -q $'[^\r]$' "$top/$text" || grep -q '^$' "$top/$text"; then fail "$text has a line without CR LF"; fi
  if grep -q $'[\b\e]' "$top/$text"; then fail "$text holds backspaces or escape sequences"; fi
done
grep -q "interpreter-interface $version" "$top/interpreter-interface.txt" || fail "the manual does not carry version $version"
grep -q '^## Windows' "$top/README.txt" || fail "the README has no Windows section"
cmp -s <(sed 's/\r$//' "$top/LICENSE.txt") "$(dirname "$0")/../../LICENSE" || fail "LICENSE.txt is not the tree's LICENSE"
# The notices of what is linked into the program: mingw-w64's (ZPL) and
# winpthreads' (Expat).
for words in 'License: ZPL-2.1' 'Files: mingw-w64-libraries/winpthreads/*'; do
  grep -qF "$words" "$top/THIRD-PARTY.txt" || fail "THIRD-PARTY.txt lacks '$words'"
done
# The manual is Windows' own: it speaks of the console's ways and of none of
# a terminal's, and groff renders it without a warning.
# Words are looked for in the text as one line, its breaks and runs of
# spaces made single spaces.
manual=$(tr -s '\r\n ' '   ' <"$top/interpreter-interface.txt")
for words in 'CR LF' 'Ctrl-Z at the start of a typed line' %USERPROFILE% CONIN$ 'closing the console window'; do
  [[ $manual == *"$words"* ]] || fail "the manual does not tell of $words"
done
for words in /dev/tty SIGHUP termios '$HOME' ICANON SIGTSTP; do
  [[ $manual != *"$words"* ]] || fail "the manual speaks of $words, which Windows has not"
done
warnings=$(groff -ww -z -man -Tutf8 "$build/man/interpreter-interface-windows.1" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns about the Windows manual:"$'\n'"$warnings"
head -c 2 "$top/interpreter-interface.exe" | grep -q '^MZ$' || fail "interpreter-interface.exe is no Windows program"

status=0
setsid bash "$wine_run" "$wine_prefix" "$top/interpreter-interface.exe" <<<$'line\r' >"$work/out.txt" 2>"$work/err.txt" ||
  status=$?
[ "$status" -eq 1 ] || fail "without a console the program ended with status $status, not 1"
[ "$(grep -c 'UNKNOWN COMMAND' "$work/out.txt")" -eq 1 ] || fail "not one unknown-command row:"$'\n'"$(cat "$work/out.txt")"
[ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "not one line on standard error:"$'\n'"$(cat "$work/err.txt")"
echo "package_zip_test: $name.zip is complete and its program runs"
