#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix given, made on first use:
#   cmake/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   cmake/wine-run.sh PREFIX --ready   only makes the prefix, and waits until
#                                      Wine's server of its start has ended
# Works as root, without a display and without a terminal (as in CI). The
# first start (wineboot) is done once, under a lock, before any program runs,
# so that tests started in parallel never race to make the prefix.
set -euo pipefail
prefix=$(realpath -m "$1")
shift

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# Wine turns Windows names and console text into this machine's bytes by its
# locale: UTF-8, whatever the locale of the shell or CI (often none, "C").
export LC_ALL=C.UTF-8
# No Mono or Gecko installer dialogs; no display to put windows on.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      rm -rf "$prefix"
      "$wine" wineboot --init </dev/null >"$prefix.boot.log" 2>&1 || true
      # wineboot returns before the prefix is complete: wait for its server.
      "$wineserver" -w || true
      [ -f "$prefix/system.reg" ] || { cat "$prefix.boot.log" >&2; echo "wine-run.sh: wineboot failed" >&2; exit 1; }
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi

if [ "${1-}" = --ready ]; then
  # What the first start leaves running (the server and its services) ends
  # here, not in the middle of the first test.
  sleep 1
  exit 0
fi

# Now and then, on a prefix just made and with several programs starting
# beside each other, Wine itself gives up at once: the program exits within
# a second, unsuccessfully, having written nothing at all. Every program run
# here writes before it can fail (GoogleTest names its run first), so such
# a start is Wine's, not the program's: it is said on standard error and
# made once more. Any other ending is the program's and stands. On a
# terminal (the console tests) the program must have it as its output, and
# the tests there tell such a start apart themselves.
if [ -t 1 ]; then
  exec "$wine" "$@"
fi
written=$(mktemp)
trap 'rm -f "$written"' EXIT
for attempt in 1 2; do
  started=$(date +%s%N)
  status=0
  "$wine" "$@" | tee "$written" || status=${PIPESTATUS[0]}
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  if [ "$status" -eq 0 ] || [ -s "$written" ] || [ "$elapsed_ms" -ge 1000 ] || [ "$attempt" -eq 2 ]; then
    exit "$status"
  fi
  echo "wine-run.sh: Wine ended $1 at once (status $status, ${elapsed_ms} ms) before it wrote anything; starting it again" >&2
  sleep 1
done
