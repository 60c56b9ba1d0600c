#!/usr/bin/env bash
# Installs the Debian packages a task needs when they are missing: with
# apt-get when run as root, else it names the command to run.
#
#   bash tools/prerequisites.sh build|test|ci|bench|windows
set -euo pipefail

build=(g++ cmake make)
test=("${build[@]}" libgtest-dev dpkg-dev groff-base man-db)
ci=("${test[@]}" clang clang-tidy clang-format cppcheck libclang-rt-14-dev)
# The benchmark: GNU ed (the peer), gnuplot (the plot), g++ (its driver).
bench=("${build[@]}" ed gnuplot-nox)
# The Windows build: the cross-compiler, Wine to run its tests, GoogleTest's
# sources to build for Windows, libvterm (and pkg-config) for the test that
# reads Wine's console screen, unzip for the test of the download (groff, for
# the manual in it, comes with the test set).
windows=("${test[@]}" g++-mingw-w64-x86-64-posix wine64 googletest libvterm-dev pkg-config unzip)

case ${1:-} in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  *) echo "usage: bash tools/prerequisites.sh build|test|ci|bench|windows" >&2; exit 2 ;;
esac

# Elsewhere than on Debian the build says itself what it lacks.
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
