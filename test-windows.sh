#!/usr/bin/env bash
# Builds the Windows program and its tests and runs them under Wine through
# CTest. Installs what is missing first, make included: with apt-get when run
# as root, else it names the packages and the command that installs them.
# Arguments go to make, e.g. ./test-windows.sh JOBS=2.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/prerequisites.sh windows
exec make test-windows "$@"
