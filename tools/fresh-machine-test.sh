#!/usr/bin/env bash
# Proves that the README's commands do everything on a new machine, as a
# person and as CI would run them.
#
#   sudo bash tools/fresh-machine-test.sh [--root] [--user] [--debian] [--windows] [REVISION]
#
# Makes a minimal Debian 12 (debootstrap --variant=minbase bookworm: bash,
# apt-get and little else) in a temporary directory and, for each path
# chosen, a fresh copy of it holding a clean clone of this repository at
# REVISION (default HEAD: the committed state, not the work tree), with
# /proc, /dev and /dev/pts mounted, in which the path runs in a chroot:
#
#   --root     (the default) as root: ./run.sh in a pseudo-terminal, driven
#              as a person types (the menu, A with a line, S to a file, Q);
#              ./run.sh again with no terminal; `make install` from another
#              clean clone with no GoogleTest there; `make package`
#              (dpkg-buildpackage; the .deb is then installed with apt-get);
#              ./test.sh with no standard input and no terminal, as CI runs it.
#   --user     as an ordinary user: ./run.sh names what is missing and the
#              command that installs it, which must be `su -c` alone (there is
#              no sudo), and is run as root; then ./run.sh in a
#              pseudo-terminal as above; `make install` into ~/.local with
#              no GoogleTest there; `make package` the same way as ./run.sh
#              (what it names installed by root, then again, which must make
#              the .deb); then ./test.sh, which needs nothing more (the
#              package's build installed the tests' packages) and must pass.
#              With --root, both paths must end with the same packages.
#   --debian   the Debian package the Debian way, without the Makefile: root
#              installs the Build-Depends alone (apt-get build-dep ./);
#              the ordinary user runs dpkg-buildpackage -us -uc in the clean
#              clone (its tests included); root installs the .deb with
#              apt-get and runs the autopkgtest tests of debian/tests against
#              it (autopkgtest --no-built-binaries ... -- null).
#   --windows  as root: ./windows.sh makes the Windows zip, ./test-windows.sh
#              runs the Windows tests under Wine.
#
# Each step's time is shown, and a summary at the end. Needs root, Debian's
# packages over the network, and debootstrap, which it installs when missing.
#
#   FRESH_MIRROR  the Debian mirror to use (default: the first one in this
#                 machine's apt sources, else debootstrap's own)
#   FRESH_KEEP    1: keep the temporary directory afterwards (the mounts are
#                 always removed)
#   FRESH_JOBS    parallel jobs for the build and the tests there (JOBS of
#                 the Makefile, parallel= of DEB_BUILD_OPTIONS; default:
#                 every processor)
#   FRESH_WAIT    seconds to wait for each screen of a pseudo-terminal
#                 session (default 1800: ./run.sh installs and builds first)
set -euo pipefail
# The whole script is one block, read before any of it runs: editing the
# file during a run changes nothing in that run.
{
cd "$(dirname "$0")/.."
repo=$(pwd)
paths=()
revision=HEAD
for argument in "$@"; do
  case $argument in
    --root | --user | --debian | --windows) paths+=("${argument#--}") ;;
    -*) echo "usage: sudo bash tools/fresh-machine-test.sh [--root] [--user] [--debian] [--windows] [REVISION]" >&2; exit 2 ;;
    *) revision=$argument ;;
  esac
done
[ "${#paths[@]}" -gt 0 ] || paths=(root)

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
base=$work/base
machine=
mounts=()
checkout=/root/interpreter-interface
person=person
home=/home/$person
summary=()

# The processes that run inside any of the new machines, found by their root.
inside() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    case $(readlink "$link" 2>/dev/null) in "$work"/*) echo "$pid" ;; esac
  done
  return 0
}

mounted_inside() {
  awk -v prefix="$work/" 'index($2 "/", prefix) == 1 { print $2 }' /proc/self/mounts
}

unmount_all() {
  local index
  for ((index = ${#mounts[@]} - 1; index >= 0; index--)); do
    umount "${mounts[index]}" 2>/dev/null || umount --lazy "${mounts[index]}" || true
  done
  mounts=()
}

cleanup() {
  local status=$? pid pids
  trap - EXIT INT TERM HUP
  for _ in 1 2 3 4 5; do
    pids=$(inside)
    [ -z "$pids" ] && break
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 1
  done
  unmount_all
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

# The command line that runs COMMAND in the current machine as USER (root or
# the ordinary user) with a clean environment, as a login would give it.
chrooted() {
  local user=$1 command=$2 spec=() home_dir=/root
  if [ "$user" != root ]; then
    spec=(--userspec=1000:1000)
    home_dir=$home
  fi
  printf '%q ' chroot "${spec[@]}" "$machine" /usr/bin/env -i HOME="$home_dir" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=xterm LANG=C.UTF-8 \
    ${FRESH_JOBS:+JOBS="$FRESH_JOBS" DEB_BUILD_OPTIONS="parallel=$FRESH_JOBS"} /bin/bash -c "$command"
}

# Runs COMMAND in the current machine as USER as CI would: in a session of
# its own (no controlling terminal), standard input from /dev/null. Its
# output is shown as it comes and kept in LOG.
run_inside() {
  local log=$1 user=$2 command=$3 child status=0
  : >"$log"
  eval "setsid $(chrooted "$user" "$command")" </dev/null >"$log" 2>&1 &
  child=$!
  tail --pid="$child" -n +1 -f "$log" | sed 's/^/    /' &
  wait "$child" || status=$?
  wait
  return "$status"
}

# pty_session LOG USER COMMAND [EXPECT TYPE]...
# Runs COMMAND in the current machine as USER in a new pseudo-terminal
# (script, from bsdutils), as a person at it: waits until the screen shows
# EXPECT after what was matched before, then types TYPE (printf %b: \r is
# Enter). The session's status is COMMAND's.
pty_session() {
  local log=$1 user=$2 command=$3 keys fifo child status=0 seen=0 waited match
  shift 3
  fifo=$work/keys
  rm -f "$fifo"
  mkfifo "$fifo"
  : >"$log"
  SHELL=/bin/bash script --quiet --flush --return --command "$(chrooted "$user" "$command")" /dev/null <"$fifo" >"$log" 2>&1 &
  child=$!
  exec {keys}>"$fifo"
  tail --pid="$child" -n +1 -f "$log" | sed 's/^/    /' &
  while [ $# -gt 1 ]; do
    waited=0
    until match=$(tail -c +$((seen + 1)) "$log" | grep -a -b -o -F -m 1 -- "$1" | head -n 1) && [ -n "$match" ]; do
      if ! kill -0 "$child" 2>/dev/null || [ "$waited" -ge $((${FRESH_WAIT:-1800} * 5)) ]; then
        say "the pseudo-terminal never showed '$1'"
        kill -TERM "$child" 2>/dev/null || true
        status=99
        break 2
      fi
      sleep 0.2
      waited=$((waited + 1))
    done
    seen=$((seen + ${match%%:*} + ${#1}))
    # A person reads the screen before typing.
    sleep 0.3
    printf '%b' "$2" >&"$keys"
    shift 2
  done
  [ "$status" -eq 0 ] || { wait "$child" || true; }
  [ "$status" -ne 0 ] || wait "$child" || status=$?
  wait
  exec {keys}>&-
  return "$status"
}

# What a person does with the menu: A with one line, S to a file, Q. The
# file must then hold that line.
drive_menu() {
  local log=$1 user=$2 command=$3 directory=$4
  pty_session "$log" "$user" "$command" \
    'Your choice is: ' 'A' '[0]' 'PRINT "HELLO"\r' '[1]' '.\r' \
    'Press any key to continue.' ' ' 'Your choice is: ' 'S' 'Name of file to save the program to (ex. file.txt): ' \
    'hello.txt\r' 'Press any key to continue.' ' ' 'Your choice is: ' 'Q' ||
    fail "the menu session ($command) ended with status $?"
  grep -aq '\[QUIT\]:' "$log" || fail "the menu session did not quit with Q"
  [ "$(cat "$machine$directory/hello.txt")" = 'PRINT "HELLO"' ] || fail "the menu session did not save its line"
  rm -f "$machine$directory/hello.txt"
}

# A new machine for one path: a copy of the bootstrapped one, with a clean
# clone of the commit in DIRECTORY owned by OWNER, and /proc, /dev, /dev/pts.
new_machine() {
  local name=$1 directory=$2 owner=$3
  unmount_all
  machine=$work/$name
  cp -a "$base" "$machine"
  git clone --quiet --no-hardlinks "$repo" "$machine$directory"
  git -C "$machine$directory" checkout --quiet --detach "$commit"
  [ "$owner" = root ] || chown -R 1000:1000 "$machine$directory"
  mount -t proc proc "$machine/proc" && mounts+=("$machine/proc")
  mount --bind /dev "$machine/dev" && mounts+=("$machine/dev")
  mount --bind /dev/pts "$machine/dev/pts" && mounts+=("$machine/dev/pts")
}

packages_of() {
  chroot "$machine" dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

tests_summary() {
  grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" || fail "$2 printed no test summary"
}

skipped_in() {
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$1" |
    sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/' | tr '\n' ' ' || true
}

root_path() {
  local started=$SECONDS status
  new_machine root-path "$checkout" root
  say "[root] ./run.sh in a pseudo-terminal: installs, builds, shows the menu; A, S, Q"
  drive_menu "$work/root-run.log" root "cd $checkout && ./run.sh" "$checkout"
  local ran=$SECONDS
  say "[root] ./run.sh without a terminal"
  status=0
  run_inside "$work/root-noterm.log" root "cd $checkout && ./run.sh" || status=$?
  grep -qx 'interpreter-interface: keystrokes cannot be read without a terminal' "$work/root-noterm.log" ||
    fail "./run.sh without a terminal did not start the program (status $status)"
  [ "$status" -ne 0 ] || fail "./run.sh without a terminal ended with status 0"

  say "[root] make install from a clean clone, without GoogleTest"
  chroot "$machine" dpkg-query -W libgtest-dev >/dev/null 2>&1 && fail "GoogleTest is there already"
  git clone --quiet --no-hardlinks "$repo" "$machine/root/clean"
  git -C "$machine/root/clean" checkout --quiet --detach "$commit"
  run_inside "$work/root-install.log" root "cd /root/clean && make install PREFIX=/root/prefix" ||
    fail "make install on a clean tree failed"
  [ -x "$machine/root/prefix/bin/interpreter-interface" ] || fail "make install installed no program"
  [ -f "$machine/root/prefix/share/man/man1/interpreter-interface.1.gz" ] || fail "make install installed no manual page"
  local installed=$SECONDS

  say "[root] make package (dpkg-buildpackage, its tests included), and the .deb installed"
  run_inside "$work/root-package.log" root \
    "cd $checkout && make package && apt-get install -y -q ./build/package/interpreter-interface_*.deb </dev/null && test -x /usr/bin/interpreter-interface && test -f /usr/share/doc/interpreter-interface/copyright && test -f /usr/share/man/man1/interpreter-interface.1.gz" ||
    fail "make package after ./run.sh failed"
  dpkg-deb --contents "$machine$checkout"/build/package/interpreter-interface_*.deb >"$work/deb-contents.txt"
  run_inside "$work/root-remove.log" root "dpkg -r interpreter-interface" || fail "the package does not remove"
  local packaged=$SECONDS

  say "[root] ./test.sh, no standard input and no terminal"
  run_inside "$work/root-test.log" root "cd $checkout && ./test.sh" || fail "./test.sh ended with status $?"
  local tested=$SECONDS
  local result skipped
  result=$(tests_summary "$work/root-test.log" ./test.sh) || exit 1
  skipped=$(skipped_in "$work/root-test.log")
  packages_of | grep -vx interpreter-interface >"$work/root-packages.txt"
  summary+=("root: $((tested - started)) s (./run.sh to the menu and Q $((ran - started)) s, make install $((installed - ran)) s, make package $((packaged - installed)) s, ./test.sh $((tested - packaged)) s): $result${skipped:+; skipped: $skipped}")
  say "${summary[-1]}"
}

# Runs a command as the ordinary user, which must fail naming what is missing
# and one command alone, su -c (there is no sudo); that command is run as
# root, as the user would give it to root.
user_installs() {
  local name=$1 command=$2 status=0 line
  run_inside "$work/user-$name-missing.log" "$person" "$command" || status=$?
  [ "$status" -ne 0 ] || fail "as the user, $command installed nothing yet passed"
  grep -q '^missing Debian packages: ' "$work/user-$name-missing.log" || fail "$command named no missing packages"
  if grep -q 'sudo' "$work/user-$name-missing.log"; then fail "$command offers sudo, which this machine has not"; fi
  line=$(grep -E "^  su -c '" "$work/user-$name-missing.log") || fail "$command printed no su -c command"
  [ "$(grep -cE "^  su -c '" "$work/user-$name-missing.log")" -eq 1 ] || fail "$command printed several su commands"
  say "[user] root runs the command that $command printed:$line"
  run_inside "$work/user-$name-install.log" root "${line#  }" || fail "the printed command failed: $line"
}

# The ordinary user of the current machine, who owns its home directory.
add_person() {
  mkdir -p "$machine$home"
  echo "$person:x:1000:1000:A person:$home:/bin/bash" >>"$machine/etc/passwd"
  echo "$person:x:1000:" >>"$machine/etc/group"
  echo "$person:!:20000:0:99999:7:::" >>"$machine/etc/shadow"
  chown -R 1000:1000 "$machine$home"
}

user_path() {
  local started=$SECONDS
  new_machine user-path "$home/interpreter-interface" root
  add_person
  local directory=$home/interpreter-interface
  say "[user] ./run.sh as $person"
  user_installs run "cd $directory && ./run.sh"
  say "[user] ./run.sh as $person in a pseudo-terminal: builds, shows the menu; A, S, Q"
  drive_menu "$work/user-run.log" "$person" "cd $directory && ./run.sh" "$directory"
  local ran=$SECONDS
  say "[user] make install PREFIX=$home/.local as $person, without GoogleTest"
  run_inside "$work/user-install.log" "$person" "cd $directory && make install PREFIX=$home/.local" ||
    fail "make install as $person failed"
  [ -x "$machine$home/.local/bin/interpreter-interface" ] || fail "make install as $person installed no program"
  [ -f "$machine$home/.local/share/man/man1/interpreter-interface.1.gz" ] ||
    fail "make install as $person installed no manual page"
  say "[user] make package as $person"
  user_installs package "cd $directory && make package"
  run_inside "$work/user-package.log" "$person" "cd $directory && make package" || fail "make package as $person failed"
  local debs=("$machine$directory"/build/package/interpreter-interface_*.deb)
  [ -f "${debs[0]}" ] || fail "make package as $person made no .deb"
  local packaged=$SECONDS
  # make package installed the Build-Depends, the tests' packages among
  # them (dpkg-buildpackage runs the tests): ./test.sh needs nothing more.
  say "[user] ./test.sh as $person, with nothing left to install"
  run_inside "$work/user-test.log" "$person" "cd $directory && ./test.sh" || fail "./test.sh as $person ended with status $?"
  local tested=$SECONDS result skipped
  result=$(tests_summary "$work/user-test.log" ./test.sh) || exit 1
  skipped=$(skipped_in "$work/user-test.log")
  packages_of >"$work/user-packages.txt"
  if [ -f "$work/root-packages.txt" ]; then
    diff "$work/root-packages.txt" "$work/user-packages.txt" >"$work/packages.diff" ||
      fail "the user's path installed other packages than root's:"$'\n'"$(cat "$work/packages.diff")"
    say "[user] the same $(wc -l <"$work/user-packages.txt") packages as root's path"
  fi
  summary+=("user: $((tested - started)) s (./run.sh to the menu and Q $((ran - started)) s, make install and make package $((packaged - ran)) s, ./test.sh $((tested - packaged)) s): $result${skipped:+; skipped: $skipped}")
  say "${summary[-1]}"
}

# The Debian way, without the Makefile: root installs the Build-Depends
# alone (apt-get build-dep on the clone's debian/control, which brings
# build-essential with them); the ordinary user builds the source and binary
# packages with dpkg-buildpackage -us -uc in the clean clone, its tests
# included (Rules-Requires-Root: no); root installs the .deb and runs the
# autopkgtest tests (debian/tests) against it with the null runner, inside
# that machine.
debian_path() {
  local started=$SECONDS
  local directory=$home/interpreter-interface arch
  new_machine debian-path "$directory" "$person"
  add_person
  arch=$(chroot "$machine" dpkg --print-architecture)
  packages_of >"$work/debian-packages-before.txt"
  say "[debian] apt-get build-dep on debian/control"
  run_inside "$work/debian-build-dep.log" root \
    "cd $directory && apt-get update -q && apt-get build-dep -y -q --no-install-recommends ./" ||
    fail "apt-get build-dep ended with status $?"
  packages_of >"$work/debian-packages-build-dep.txt"
  local deps=$SECONDS
  say "[debian] dpkg-buildpackage -us -uc as $person in the clean clone"
  run_inside "$work/debian-build.log" "$person" "cd $directory && dpkg-buildpackage -us -uc" ||
    fail "dpkg-buildpackage ended with status $?"
  local built=$SECONDS
  local changes=$home/interpreter-interface_$(chroot "$machine" dpkg-parsechangelog -l "$directory/debian/changelog" -S Version)_$arch.changes
  [ -f "$machine$changes" ] || fail "dpkg-buildpackage made no $changes"
  local checks
  checks=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$work/debian-build.log") ||
    fail "dh_auto_test ran no test"
  say "[debian] the package installed with apt-get, then autopkgtest ... -- null"
  run_inside "$work/debian-install.log" root \
    "apt-get install -y -q --no-install-recommends $home/interpreter-interface_*_$arch.deb autopkgtest && test -x /usr/bin/interpreter-interface" ||
    fail "the package does not install"
  local installed=$SECONDS
  run_inside "$work/debian-autopkgtest.log" root "autopkgtest --no-built-binaries $directory -- null" ||
    fail "autopkgtest ended with status $?"
  local tested=$SECONDS result
  result=$(sed -n '/@@@@@@@@@@@@@@@@@@@@ summary/,/^[^ ]*autopkgtest \[/p' "$work/debian-autopkgtest.log" |
    awk 'NF == 2 && $1 !~ /^autopkgtest/ { printf "%s%s %s", sep, $1, $2; sep = ", " }')
  [ -n "$result" ] || fail "autopkgtest printed no summary"
  summary+=("debian: $((tested - started)) s (apt-get build-dep $((deps - started)) s, $(comm -13 "$work/debian-packages-before.txt" "$work/debian-packages-build-dep.txt" | wc -l) packages; dpkg-buildpackage $((built - deps)) s, dh_auto_test: $checks; install $((installed - built)) s; autopkgtest $((tested - installed)) s: $result)")
  say "${summary[-1]}"
}

windows_path() {
  local started=$SECONDS
  new_machine windows-path "$checkout" root
  say "[windows] ./windows.sh: the zip"
  run_inside "$work/windows-zip.log" root "cd $checkout && ./windows.sh" || fail "./windows.sh ended with status $?"
  local zips=("$machine$checkout"/build-windows/interpreter-interface-*-win64.zip)
  [ -f "${zips[0]}" ] || fail "./windows.sh made no zip"
  chroot "$machine" unzip -l "${zips[0]#"$machine"}" >"$work/zip-contents.txt"
  local zipped=$SECONDS
  say "[windows] ./test-windows.sh: the tests under Wine"
  run_inside "$work/windows-test.log" root "cd $checkout && ./test-windows.sh" ||
    fail "./test-windows.sh ended with status $?"
  local tested=$SECONDS result
  result=$(tests_summary "$work/windows-test.log" ./test-windows.sh) || exit 1
  summary+=("windows: $((tested - started)) s (./windows.sh $((zipped - started)) s, ./test-windows.sh $((tested - zipped)) s): $result")
  say "${summary[-1]}"
}

started=$SECONDS
say "debootstrap --variant=minbase bookworm ${mirror:-(its default mirror)} into $base"
debootstrap --variant=minbase bookworm "$base" ${mirror:+"$mirror"} >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap:"$'\n'"$(tail -n 30 "$work/debootstrap.log")"
cp -L /etc/resolv.conf "$base/etc/resolv.conf"
bootstrapped=$SECONDS

# It is a new machine: none of the tools the build needs is there.
for tool in make cmake g++ c++ file git sudo; do
  if chroot "$base" /bin/bash -c "command -v $tool" >/dev/null 2>&1; then
    fail "the new machine already has $tool"
  fi
done
say "the new machine has bash and apt-get, and no make, cmake, g++, file, git or sudo ($((bootstrapped - started)) s)"

for path in "${paths[@]}"; do
  "${path}_path"
done
for contents in deb-contents zip-contents; do
  [ -f "$work/$contents.txt" ] && say "$contents:"$'\n'"$(cat "$work/$contents.txt")"
done
say "PASSED in $((SECONDS - started)) s (debootstrap $((bootstrapped - started)) s):"
printf '    %s\n' "${summary[@]}" >&2
exit
}
