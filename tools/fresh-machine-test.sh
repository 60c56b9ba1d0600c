#!/usr/bin/env bash
# Proves that the README's two commands do everything on a new machine.
#
#   sudo bash tools/fresh-machine-test.sh [REVISION]
#
# Makes a minimal Debian 12 (debootstrap --variant=minbase bookworm: bash,
# apt-get and little else) in a temporary directory, copies a clean clone of
# this repository at REVISION (default HEAD: the committed state, not the
# work tree) into its /root, mounts /proc, /dev and /dev/pts there and runs
# ./run.sh and then ./test.sh inside a chroot, as root, with no standard input
# and no terminal, as CI runs them. ./run.sh must install what it needs,
# build the program and start it (which, without a terminal, says so and
# ends with status 1); ./test.sh must install the rest and pass every test.
# Takes a minute or two; needs root, Debian's packages over the network,
# and debootstrap, which it installs when missing.
#
#   FRESH_MIRROR  the Debian mirror to use (default: the first one in this
#                 machine's apt sources, else debootstrap's own)
#   FRESH_KEEP    1: keep the temporary directory afterwards (the mounts are
#                 always removed)
#   FRESH_JOBS    parallel jobs for the build and the tests there (JOBS of
#                 the Makefile; default: every processor)
#   FRESH_WINDOWS 1: then also `make test-windows` there, which must install
#                 the Windows set of packages itself and pass under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
revision=${1:-HEAD}

say() { printf 'fresh-machine: %s\n' "$*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount and chroot)"
commit=$(git -C "$repo" rev-parse --verify --quiet "$revision^{commit}") || fail "no commit $revision"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ] && [ "$revision" = HEAD ]; then
  say "the work tree has uncommitted changes; testing the committed state"
fi
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap </dev/null
fi

mirror=${FRESH_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$({
    sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list
  } 2>/dev/null | grep -v -e security -e '^$' | head -n 1) || true
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-machine.XXXXXX")
machine=$work/root
mounts=()

# The processes that run inside the new machine, found by their root.
inside() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$machine" ] && echo "$pid"
  done
  return 0
}

mounted_inside() {
  awk -v prefix="$machine/" 'index($2 "/", prefix) == 1 { print $2 }' /proc/self/mounts
}

cleanup() {
  local status=$? pid index
  trap - EXIT INT TERM HUP
  for _ in 1 2 3 4 5; do
    pids=$(inside)
    [ -z "$pids" ] && break
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 1
  done
  for ((index = ${#mounts[@]} - 1; index >= 0; index--)); do
    umount "${mounts[index]}" 2>/dev/null || umount --lazy "${mounts[index]}" || true
  done
  if [ -n "$(mounted_inside)" ]; then
    say "still mounted, $work left in place: $(mounted_inside | tr '\n' ' ')"
  elif [ "${FRESH_KEEP:-0}" = 1 ]; then
    say "kept $work"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs a command line in the new machine as CI would: as root, in a session
# of its own (no controlling terminal), standard input from /dev/null, a
# clean environment. Its output is shown as it comes and kept in LOG.
run_inside() {
  local log=$1 command=$2 child status=0
  : >"$log"
  setsid env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI=true \
    ${FRESH_JOBS:+JOBS="$FRESH_JOBS"} chroot "$machine" /bin/bash -c "$command" </dev/null >"$log" 2>&1 &
  child=$!
  tail --pid="$child" -n +1 -f "$log" | sed 's/^/    /' &
  wait "$child" || status=$?
  wait
  return "$status"
}

started=$SECONDS
say "debootstrap --variant=minbase bookworm ${mirror:-(its default mirror)} into $machine"
debootstrap --variant=minbase bookworm "$machine" ${mirror:+"$mirror"} >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap:"$'\n'"$(tail -n 30 "$work/debootstrap.log")"
cp -L /etc/resolv.conf "$machine/etc/resolv.conf"
bootstrapped=$SECONDS

# It is a new machine: none of the tools the build needs is there.
for tool in make cmake g++ c++ file git sudo; do
  if chroot "$machine" /bin/bash -c "command -v $tool" >/dev/null 2>&1; then
    fail "the new machine already has $tool"
  fi
done
say "the new machine has bash and apt-get, and no make, cmake, g++, file, git or sudo"

checkout=/root/interpreter-interface
git clone --quiet --no-hardlinks "$repo" "$machine$checkout"
git -C "$machine$checkout" checkout --quiet --detach "$commit"
say "clean clone of $commit in $checkout"

mount -t proc proc "$machine/proc" && mounts+=("$machine/proc")
mount --bind /dev "$machine/dev" && mounts+=("$machine/dev")
mount --bind /dev/pts "$machine/dev/pts" && mounts+=("$machine/dev/pts")

say "./run.sh"
status=0
run_inside "$work/run.log" "cd $checkout && ./run.sh" || status=$?
ran=$SECONDS
# Without a terminal the program says so and ends with status 1, which make
# passes on as a failed recipe.
[ -x "$machine$checkout/build/interpreter-interface" ] || fail "./run.sh built no program (status $status)"
grep -qx 'interpreter-interface: keystrokes cannot be read without a terminal' "$work/run.log" ||
  fail "./run.sh did not start the program (status $status)"
[ "$status" -ne 0 ] || fail "./run.sh ended with status 0, though the program cannot have run without a terminal"
say "./run.sh installed what it needed, built the program and started it, which found no terminal (status $status)"

say "./test.sh"
status=0
run_inside "$work/test.log" "cd $checkout && ./test.sh" || status=$?
tested=$SECONDS
[ "$status" -eq 0 ] || fail "./test.sh ended with status $status"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$work/test.log") ||
  fail "./test.sh printed no test summary"
skipped=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$work/test.log" |
  sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/') || true

[ -z "$skipped" ] || say "skipped there: $(echo "$skipped" | tr '\n' ' ')"
if [ "${FRESH_WINDOWS:-0}" = 1 ]; then
  say "make test-windows"
  status=0
  run_inside "$work/windows.log" "cd $checkout && make test-windows" || status=$?
  [ "$status" -eq 0 ] || fail "make test-windows ended with status $status"
  windows=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$work/windows.log") ||
    fail "make test-windows printed no test summary"
  say "make test-windows passed in $((SECONDS - tested)) s: $windows"
fi
say "PASSED in $((tested - started)) s (debootstrap $((bootstrapped - started)) s, ./run.sh $((ran - bootstrapped)) s, ./test.sh $((tested - ran)) s): $summary"
