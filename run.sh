#!/usr/bin/env bash
# Builds the program and starts it (build/interpreter-interface). Installs
# what is missing first, make included: with apt-get when run as root, else
# it names the packages and the command that installs them. Arguments go to
# make, e.g. ./run.sh JOBS=2.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/prerequisites.sh build
exec make run "$@"
