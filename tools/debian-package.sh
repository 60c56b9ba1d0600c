#!/usr/bin/env bash
# Builds the Debian source and binary packages with dpkg-buildpackage, as
# `dpkg-buildpackage -us -uc` does in a clean clone, but from a copy of this
# tree so that no build directory goes into the source package and nothing
# is written beside the checkout:
#
#   bash tools/debian-package.sh OUTDIR [DPKG-BUILDPACKAGE OPTIONS...]
#
# OUTDIR is emptied, the tree copied into OUTDIR/interpreter-interface-VERSION
# (in a git checkout the files git tracks or would track, uncommitted changes
# included; elsewhere every file but the build directories), the packages
# built there and the copy removed. OUTDIR then holds what dpkg-buildpackage
# leaves beside a source tree: interpreter-interface_VERSION.dsc and .tar.xz,
# interpreter-interface_VERSION_ARCH.deb (and its -dbgsym), .buildinfo and
# .changes. DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES are dpkg-buildpackage's
# own (nocheck: without the tests). Needs dpkg-dev, debhelper and the
# Build-Depends of debian/control, which dpkg-buildpackage checks first.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bash tools/debian-package.sh OUTDIR [DPKG-BUILDPACKAGE OPTIONS...]" >&2; exit 2; }
out=$1
shift
source=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
name=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Source)

mkdir -p "$out"
out=$(cd "$out" && pwd)
case $out/ in "$source"/debian/*) echo "debian-package: $out is inside debian/" >&2; exit 2 ;; esac
find "$out" -mindepth 1 -delete
tree=$out/$name-$version
mkdir "$tree"

if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files git knows of or would add, less those deleted in the work tree.
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"; done |
    tar --null --no-recursion --files-from=- -cf -) | tar -xf - -C "$tree"
else
  (cd "$source" && tar --exclude-vcs --exclude='./build*' --exclude='./obj-*' --exclude=./bench/data \
    --exclude=./bench/out --exclude=./debian/.debhelper -cf - .) | tar -xf - -C "$tree"
fi

(cd "$tree" && dpkg-buildpackage -us -uc "$@")
rm -rf "$tree"
