#!/usr/bin/env bash
# Builds the fuzz target over the dialogue with clang and libFuzzer (the fuzz
# preset, in build-fuzz) and runs it from the seed corpus for FUZZ_SECONDS
# seconds (default 60). Fails on a crash, a hang, a leak or a failed check;
# the input that caused it is kept in build-fuzz/artifacts. Inputs that
# reached new code are kept in build-fuzz/corpus, so a later run goes on from
# there.
#
#   FUZZ_SECONDS  how long to fuzz (default 60)
#   FUZZ_JOBS     parallel fuzzing processes (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
case $seconds in '' | *[!0-9]*) echo "FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2 ;; esac

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"

root=$(pwd)
build=$root/build-fuzz
mkdir -p "$build/corpus" "$build/artifacts"
# The files the sessions write go to a directory of their own, in memory
# where possible (saving syncs every file to the disk).
scratch_base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; fi
scratch=$(mktemp -d "$scratch_base/dialogue-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

options=(
  -max_total_time="$seconds"
  -timeout=10
  -rss_limit_mb=2048
  -dict="$root/fuzz/dialogue.dict"
  -artifact_prefix="$build/artifacts/"
  -print_final_stats=1
)
if [ "$jobs" -gt 1 ]; then
  options+=(-fork="$jobs")
fi
# The seeds are copied into the working corpus, the only directory libFuzzer
# writes to (in fork mode it would add to every directory it is given).
cp -n "$root"/fuzz/corpus/* "$build/corpus/"
TMPDIR=$scratch "$build/dialogue_fuzzer" "${options[@]}" "$build/corpus"
