#!/usr/bin/env bash
# The benchmark: `make bench`, or bash bench/run.sh PROGRAM.
#
# Generates the program files (10,000, 100,000 and 1,000,000 lines) under
# bench/data/, builds the driver (bench/driver.cpp) into bench/out/, times
# whole sessions of PROGRAM and of GNU ed through a pseudo-terminal, prints
# the table of medians and ratios (also kept in bench/out/table.md) and draws
# docs/bench-session.png.
#
#   BENCH_RUNS   measured runs of each session after the warm-up (default 5)
#   BENCH_SHM    1 (default): also measure with the data on /dev/shm, where
#                the fsync of the save costs nothing; 0: the disk only
#   BENCH_SIZES  line counts, comma-separated (default 10000,100000,1000000)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: bash bench/run.sh PATH-TO-interpreter-interface" >&2
  exit 2
fi
program=$1
if [ ! -x "$program" ] || [ -d "$program" ]; then
  echo "bench: no program at $program (make build first)" >&2
  exit 2
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
shm=${BENCH_SHM:-1}
sizes=${BENCH_SIZES:-10000,100000,1000000}
case $runs in '' | *[!0-9]* | 0) echo "BENCH_RUNS must be a whole number above 0" >&2; exit 2 ;; esac

bash tools/prerequisites.sh bench

mkdir -p bench/out bench/data docs
driver=bench/out/bench-driver
if [ ! -x "$driver" ] || [ bench/driver.cpp -nt "$driver" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -o "$driver" bench/driver.cpp
fi

shm_flag=()
[ "$shm" = 1 ] && shm_flag=(--shm)
"$driver" all --bin "$program" --data bench/data --out bench/out --runs "$runs" --sizes "$sizes" "${shm_flag[@]}"

# Session time against line count, this program and ed, log-log.
plot_extra=""
if [ -f bench/out/session-shm.dat ] && [ "$shm" = 1 ]; then
  plot_extra=", 'bench/out/session-shm.dat' using 1:2 with linespoints lw 2 pt 6 lc rgb '#2ca02c' title 'interpreter-interface, data on tmpfs (fsync costs nothing)'"
fi
gnuplot <<EOF
set terminal png size 800,500 font ",11"
set output 'docs/bench-session.png'
set title "Session time: load, list, save, quit (medians of $runs runs, data on disk unless noted)"
set xlabel 'lines in the file'
set ylabel 'session time (s)'
set logscale xy
set xtics ("10,000" 10000, "100,000" 100000, "1,000,000" 1000000)
set xrange [7000:1400000]
set grid
set key top left Left reverse
plot 'bench/out/session.dat' using 1:2 with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'interpreter-interface (L, C, S, Q)', \
     'bench/out/session.dat' using 1:3 with linespoints lw 2 pt 5 lc rgb '#d62728' title 'GNU ed (e, ,n, w, q)'$plot_extra
EOF
echo "plot: docs/bench-session.png; table: bench/out/table.md" >&2
