#!/usr/bin/env bash
# Installs the Debian packages that a task needs when they are missing: with
# apt-get when run as root, else it names every missing package and the
# commands that install them, and fails. Needs only bash and dpkg, so it
# runs on a machine that has nothing else yet.
#
#   bash tools/prerequisites.sh TASK...
#
#   build     the program: g++, CMake, make, libacl and libattr
#   package   the Debian package, built by dpkg-buildpackage: dpkg-dev,
#             build-essential (which dpkg-buildpackage requires of every
#             build) and debhelper, and the Build-Depends of debian/control (the
#             program's, and for the tests its build runs GoogleTest,
#             libvterm, groff and man)
#   test      the program and every test: GoogleTest; libvterm (the screen
#             of the terminal tests) and pkg-config, which finds it; groff
#             and man for the manual page;
#             build-essential, dpkg-dev and debhelper, with which the
#             package test builds the Debian package
#   sanitize  the tests again with the sanitizers, built with clang
#   fuzz      the fuzzer: clang and libFuzzer
#   lint      clang-tidy, cppcheck and clang-format over every C++ file
#   bench     the benchmark: GNU ed (the peer), gnuplot (the plot) and
#             libvterm and pkg-config (under the tests' terminal harness it
#             runs with)
#   windows   the Windows build and its tests: mingw-w64, Wine, GoogleTest's
#             sources, libvterm (the screen of Wine's console), unzip
#   ci        all of these but bench, and lintian, which the package test
#             runs where it is installed
set -euo pipefail

build=(g++ cmake make libacl1-dev libattr1-dev)
package=("${build[@]}" build-essential dpkg-dev debhelper pkg-config libgtest-dev libvterm-dev groff-base man-db)
test=("${package[@]}")
sanitize=("${test[@]}" clang libclang-rt-14-dev)
fuzz=("${build[@]}" clang libclang-rt-14-dev)
lint=("${test[@]}" clang clang-tidy clang-format cppcheck)
bench=("${build[@]}" pkg-config libvterm-dev ed gnuplot-nox)
# The Windows build: the cross-compiler, Wine to run its tests (wine: its
# commands, which wine64 only recommends), GoogleTest's
# sources to build for Windows, libvterm (and pkg-config) for the test that
# reads Wine's console screen, unzip for the test of the download (groff, for
# the manual in it, comes with the test set).
windows=("${test[@]}" g++-mingw-w64-x86-64-posix wine wine64 googletest libvterm-dev pkg-config unzip)
ci=("${sanitize[@]}" "${fuzz[@]}" "${lint[@]}" "${windows[@]}" lintian)

usage() {
  echo "usage: bash tools/prerequisites.sh build|package|test|sanitize|fuzz|lint|bench|windows|ci ..." >&2
  exit 2
}
[ $# -gt 0 ] || usage
wanted=()
for task in "$@"; do
  case $task in
    build) wanted+=("${build[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    sanitize) wanted+=("${sanitize[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    lint) wanted+=("${lint[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    windows) wanted+=("${windows[@]}") ;;
    ci) wanted+=("${ci[@]}") ;;
    *) usage ;;
  esac
done

# Elsewhere than on Debian the build says itself what it lacks.
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=()
for package in "${wanted[@]}"; do
  case " ${missing[*]} " in *" $package "*) continue ;; esac
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing the missing Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
else
  # The command root's path runs, for this user to give to root: the same
  # packages, without recommended ones, asking nothing. sudo is offered only
  # where it is installed (a minimal Debian has none).
  install="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  {
    echo "missing Debian packages: ${missing[*]}"
    if command -v sudo >/dev/null 2>&1; then
      echo "install them as root, with either of:"
      echo "  su -c '$install'"
      echo "  sudo sh -c '$install'"
    else
      echo "install them as root, with:"
      echo "  su -c '$install'"
    fi
    echo "then run this again."
  } >&2
  exit 1
fi
