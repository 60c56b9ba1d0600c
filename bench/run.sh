#!/usr/bin/env bash
# Runs the benchmark and draws its plot: `make bench` builds the driver (the
# CMake target bench) and calls this; bash bench/run.sh DRIVER [PROGRAM].
#
# The driver generates the program files (10,000, 100,000, 1,000,000 and
# 10,000,000 lines, and a million lines of 1-3 characters) under bench/data/, times whole sessions of PROGRAM (by default the
# one built beside the driver) and of GNU ed, prints the table of medians and
# ratios (also kept in bench/out/table.md); this script then draws
# docs/bench-session.png with gnuplot.
#
#   BENCH_RUNS   measured runs of each session after the warm-up (default 5;
#                at most 5 at 10,000,000 lines, and one run of the million
#                replacements)
#   BENCH_SHM    1 (default): also measure with the data on /dev/shm, where
#                the fsync of the save costs nothing; 0: the disk only
#   BENCH_SIZES  line counts, comma-separated (default
#                10000,100000,1000000,10000000)
#   BENCH_REPLACEMENTS  replacements of the one line in the replace session
#                (default 1000000, which takes some minutes)
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash bench/run.sh PATH-TO-bench-driver [PATH-TO-interpreter-interface]" >&2
  exit 2
fi
driver=$(realpath "$1")
program=()
[ $# -eq 2 ] && program=(--bin "$(realpath "$2")")
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
shm=${BENCH_SHM:-1}
sizes=${BENCH_SIZES:-10000,100000,1000000,10000000}
replacements=${BENCH_REPLACEMENTS:-1000000}
case $runs in '' | *[!0-9]* | 0) echo "BENCH_RUNS must be a whole number above 0" >&2; exit 2 ;; esac
case $replacements in '' | *[!0-9]* | 0) echo "BENCH_REPLACEMENTS must be a whole number above 0" >&2; exit 2 ;; esac
for tool in ed gnuplot; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/prerequisites.sh bench)" >&2; exit 2; }
done

rm -f bench/out/session-shm.dat
shm_flag=()
[ "$shm" = 1 ] && shm_flag=(--shm)
"$driver" all "${program[@]}" --data bench/data --out bench/out --runs "$runs" --sizes "$sizes" --replacements "$replacements" "${shm_flag[@]}"

# Session time against line count, this program and ed, log-log.
plot_extra=""
if [ -f bench/out/session-shm.dat ]; then
  plot_extra=", 'bench/out/session-shm.dat' using 1:2 with linespoints lw 2 pt 6 lc rgb '#2ca02c' title 'interpreter-interface, data on tmpfs (fsync costs nothing)'"
fi
mkdir -p docs
gnuplot <<PLOT
set terminal png size 800,500 font ",11"
set output 'docs/bench-session.png'
set title "Session time: load, list, save, quit (medians of $runs runs, data on disk unless noted)"
set xlabel 'lines in the file'
set ylabel 'session time (s)'
set logscale xy
set xtics ("10,000" 10000, "100,000" 100000, "1,000,000" 1000000, "10,000,000" 10000000)
set xrange [7000:14000000]
set grid
set key top left Left reverse
plot 'bench/out/session.dat' using 1:2 with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'interpreter-interface (L, C, S, Q)', \
     'bench/out/session.dat' using 1:3 with linespoints lw 2 pt 5 lc rgb '#d62728' title 'GNU ed (e, ,n, w, q)'$plot_extra
PLOT
echo "plot: docs/bench-session.png; table: bench/out/table.md" >&2
