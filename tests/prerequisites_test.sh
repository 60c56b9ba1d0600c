#!/usr/bin/env bash
# tools/prerequisites.sh as root and as an ordinary user, on a machine whose
# dpkg, apt-get, id and sudo are stand-ins on PATH (run by ctest, see
# tests/Package.cmake):
#   prerequisites_test.sh SCRIPT
# As root it installs the missing packages with apt-get, asking nothing and
# without recommended packages; as another user it installs nothing and
# prints the command that root's run would run: with su -c, and with sudo
# only where sudo is there. Both name the same packages.
set -euo pipefail

fail() {
  echo "prerequisites_test: $*" >&2
  exit 1
}

script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/interpreter-prerequisites-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/sudo"

# dpkg-query has every package installed but those listed in $work/missing;
# apt-get writes down how it was called.
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/bin/bash
grep -qx "${!#}" "$STANDIN_DIR/missing" || echo 'install ok installed'
exit 0
STANDIN
cat >"$work/bin/apt-get" <<'STANDIN'
#!/bin/bash
echo "apt-get $*" >>"$STANDIN_DIR/apt-get.log"
STANDIN
cat >"$work/bin/id" <<'STANDIN'
#!/bin/bash
echo "$STANDIN_UID"
STANDIN
printf '#!/bin/bash\nexit 0\n' >"$work/sudo/sudo"
chmod +x "$work"/bin/* "$work/sudo/sudo"
echo cmake >"$work/missing"

run() {
  local uid=$1 path=$2
  : >"$work/apt-get.log"
  status=0
  env STANDIN_DIR="$work" STANDIN_UID="$uid" PATH="$path" bash "$script" build >"$work/out" 2>&1 || status=$?
}

# A PATH of the stand-ins and the few tools the script needs, so that the
# machine's own sudo, if any, is not seen.
mkdir "$work/tools"
for tool in bash env grep cat; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done
base_path=$work/bin:$work/tools

# As root: apt-get update, then install of the missing package alone.
run 0 "$base_path"
[ "$status" -eq 0 ] || fail "as root the script failed ($status):"$'\n'"$(cat "$work/out")"
expected_apt=$'apt-get update -q\napt-get install -y -q --no-install-recommends cmake'
[ "$(cat "$work/apt-get.log")" = "$expected_apt" ] ||
  fail "as root apt-get was called as:"$'\n'"$(cat "$work/apt-get.log")"

# As another user, with and without sudo on PATH: nothing installed, status
# 1, and the commands printed exactly.
install="apt-get update && apt-get install -y --no-install-recommends cmake"
cases=(
  "without sudo|$base_path|missing Debian packages: cmake
install them as root, with:
  su -c '$install'
then run this again."
  "with sudo|$work/sudo:$base_path|missing Debian packages: cmake
install them as root, with either of:
  su -c '$install'
  sudo sh -c '$install'
then run this again."
)
for case in "${cases[@]}"; do
  name=${case%%|*}
  rest=${case#*|}
  path=${rest%%|*}
  expected=${rest#*|}
  run 1000 "$path"
  [ "$status" -eq 1 ] || fail "$name: as a user the script ended with status $status"
  [ ! -s "$work/apt-get.log" ] || fail "$name: as a user apt-get was run"
  [ "$(cat "$work/out")" = "$expected" ] || fail "$name: as a user it printed:"$'\n'"$(cat "$work/out")"
done

# Nothing missing: nothing printed, nothing run, for anyone.
: >"$work/missing"
for uid in 0 1000; do
  run "$uid" "$base_path"
  [ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/apt-get.log" ] ||
    fail "with nothing missing, user $uid got status $status and:"$'\n'"$(cat "$work/out")"
done
echo "prerequisites_test: root installs what is missing; a user is given the commands that do the same"
