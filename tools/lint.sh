#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks chosen in .clang-tidy
# and cppcheck. Any finding fails the run.
#
#   LINT_BUILD   build directory for the compilation database (default build-lint)
#   LINT_FORMAT  1: also fail when the C++ sources differ from .clang-format
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LINT_BUILD:-build-lint}
for tool in run-clang-tidy clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing (Debian packages clang-tidy, cppcheck)" >&2; exit 2; }
done
jobs=$(nproc 2>/dev/null || echo 2)

# Only the compilation database is needed; nothing is compiled.
compiler=()
if command -v clang++ >/dev/null; then compiler=(-DCMAKE_CXX_COMPILER=clang++); fi
cmake -S . -B "$build" "${compiler[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null

status=0
echo "clang-tidy: src/"
run-clang-tidy -quiet -j "$jobs" -p "$build" "$(pwd)/src/" >"$build/clang-tidy.log" 2>&1 || status=1
# The log repeats each command line; only findings are worth showing.
sed -E 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error):' | sort -u || true

echo "cppcheck: src/"
cppcheck --std=c++20 --language=c++ --enable=warning,style,performance,portability \
  --inline-suppr --error-exitcode=1 --quiet -j "$jobs" -I src src || status=1

if [ "${LINT_FORMAT:-0}" = 1 ]; then
  echo "clang-format: src/ tests/ fuzz/ bench/"
  find src tests fuzz bench -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror || status=1
fi

if [ "$status" -eq 0 ]; then echo "lint: no findings"; fi
exit "$status"
