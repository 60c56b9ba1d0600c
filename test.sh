#!/usr/bin/env bash
# Builds the program and every test and runs them all through CTest.
# Installs what is missing first, make included: with apt-get when run as
# root, else it names the packages and the command that installs them.
# Arguments go to make, e.g. ./test.sh PRESET=sanitize (see the Makefile).
set -euo pipefail
cd "$(dirname "$0")"
bash tools/prerequisites.sh test
exec make test "$@"
