#!/usr/bin/env bash
# Static analysis of every C++ file of the repository (src/, tests/, fuzz/,
# bench/): clang-tidy with the checks chosen in .clang-tidy (and the
# directories' own .clang-tidy files) and cppcheck. Any finding fails the
# run; the findings are listed, then counted by file and check.
#
#   LINT_DIRS    directories to check (default "src tests fuzz bench")
#   LINT_FORMAT  1: also fail when the C++ sources differ from .clang-format
#
# clang-tidy takes each file's compile command from the compilation database
# of the lint preset (build-lint, every target configured, tests and fuzzer
# included; nothing is compiled). A file that no target builds is checked
# with the project's language standard and include directories.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

read -r -a dirs <<<"${LINT_DIRS:-src tests fuzz bench}"
for tool in clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing (bash tools/prerequisites.sh lint)" >&2; exit 2; }
done
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset lint >/dev/null
build=$root/build-lint
database=$build/compile_commands.json

mapfile -t sources < <(find "${dirs[@]}" -name '*.cpp' | sort)
mapfile -t headers < <(find "${dirs[@]}" -name '*.h' | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "lint: no C++ files in ${dirs[*]}" >&2; exit 2; }

logs=$build/clang-tidy
rm -rf "$logs"
mkdir -p "$logs"
# Headers count when they belong to the repository, wherever they are
# included from.
header_filter="^$root/(src|tests|fuzz|bench)/"

# The Windows sources (src/platform/windows/, tests/windows/ but its native
# wine-console/) are checked as the mingw-w64 cross build compiles them: for
# the Windows target, with the cross compiler's C++ and Windows headers (not
# its compiler's own, which are g++'s) and GoogleTest's sources.
windows_flags=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows_flags=(--target=x86_64-w64-mingw32 -std=c++20 -Isrc -Itests -nostdinc++
    -isystem /usr/src/googletest/googletest/include)
  while read -r directory; do windows_flags+=(-isystem "$directory"); done < <(
    x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
      sed -n '/#include <...> search starts here:/,/End of search list./p' | grep -E '^ .*(/c\+\+|/include)' |
      grep -vE '/gcc/x86_64-w64-mingw32/[^/]+/include(-fixed)?$')
fi
is_windows_source() {
  [[ $1 == */windows/* && $1 != */wine-console/* ]]
}

tidy() {
  local file=$1 log
  log=$logs/$(printf '%s' "$file" | tr / _).log
  if is_windows_source "$file"; then
    if [ "${#windows_flags[@]}" -eq 0 ]; then
      echo "$file" >>"$logs/no-cross-compiler"
      return
    fi
    clang-tidy --quiet --header-filter="$header_filter" "$root/$file" -- "${windows_flags[@]}" >"$log" 2>&1 ||
      echo "$file" >>"$logs/failed"
  elif grep -qF "\"file\": \"$root/$file\"" "$database"; then
    clang-tidy --quiet -p "$build" --header-filter="$header_filter" "$root/$file" >"$log" 2>&1 ||
      echo "$file" >>"$logs/failed"
  else
    echo "$file" >>"$logs/outside-database"
    clang-tidy --quiet --header-filter="$header_filter" "$root/$file" -- -std=c++20 -Isrc -Itests >"$log" 2>&1 ||
      echo "$file" >>"$logs/failed"
  fi
}

echo "clang-tidy: ${dirs[*]} (${#sources[@]} files)"
running=0
for file in "${sources[@]}"; do
  tidy "$file" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
if [ -f "$logs/no-cross-compiler" ]; then
  echo "clang-tidy: no mingw-w64 compiler (bash tools/prerequisites.sh windows), not checked: $(sort "$logs/no-cross-compiler" | tr '\n' ' ')"
fi
if [ -f "$logs/outside-database" ]; then
  echo "clang-tidy: built by no target, checked with -std=c++20 -Isrc -Itests: $(sort "$logs/outside-database" | tr '\n' ' ')"
fi

status=0
# A header's findings come once for every file that includes it.
findings=$(cat "$logs"/*.log | sed -E 's/\x1b\[[0-9;]*m//g' | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' |
  sed "s#^$root/##" | sort -u) || true
if [ -n "$findings" ]; then
  status=1
  echo "$findings"
  echo "clang-tidy findings by file and check:"
  echo "$findings" | sed -E 's/^([^:]+):.*\[([^],]+)[],].*$/\1 \2/' | sort | uniq -c | sort -k2,2 -k1,1nr
elif [ -f "$logs/failed" ]; then
  # Failed without a finding of its own: a file that does not compile.
  status=1
  for file in $(sort -u "$logs/failed"); do
    echo "clang-tidy failed on $file:"
    cat "$logs/$(printf '%s' "$file" | tr / _).log"
  done
fi

echo "cppcheck: ${dirs[*]}"
# Table cases of parameterised tests are read through GetParam(), which
# cppcheck does not follow, so their members look unused.
cppcheck --std=c++20 --language=c++ --library=googletest --enable=warning,style,performance,portability \
  --suppress='unusedStructMember:tests/*' --inline-suppr --error-exitcode=1 --quiet -j "$jobs" \
  -I src -I tests "${dirs[@]}" || status=1

if [ "${LINT_FORMAT:-0}" = 1 ]; then
  echo "clang-format: ${dirs[*]}"
  clang-format --dry-run --Werror "${sources[@]}" "${headers[@]}" || status=1
fi

if [ "$status" -eq 0 ]; then echo "lint: no findings"; fi
exit "$status"
