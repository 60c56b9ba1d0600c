#!/usr/bin/env bash
# Builds the Windows download, build-windows/interpreter-interface-<version>-win64.zip
# (cross-compiled with mingw-w64). Installs what is missing first, make
# included: with apt-get when run as root, else it names the packages and the
# command that installs them. Arguments go to make, e.g. ./windows.sh JOBS=2.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/prerequisites.sh windows
exec make package-windows "$@"
