#!/usr/bin/env bash
# Prepares and ends the Wine session that the Windows tests run in.
#   wine-session.sh up KEEPER_EXE    (WINEPREFIX names the prefix; made when missing)
#   wine-session.sh down
# Wine starts its background processes (services, the desktop) on demand and
# hands each the output of the program that needed it; a test runner then
# waits on that output until it times out. So everything is started here
# first with its output on /dev/null: a persistent wineserver, the services
# of wineboot, and the desktop, which KEEPER_EXE (wine-keep-desktop.exe) holds
# up for the whole session.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEPREFIX WINEDEBUG=-all
# No offer to install Mono or Gecko into a new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

case "${1:-}" in
  up)
    keeper=${2:?usage: wine-session.sh up KEEPER_EXE}
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$wineserver" -w
    "$wineserver" -p
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ready=$WINEPREFIX/keep-desktop.out
    rm -f "$ready"
    "$wine" "$keeper" </dev/null >"$ready" 2>/dev/null &
    # The keeper says so once the desktop is up.
    for _ in $(seq 300); do
      [ -s "$ready" ] && exit 0
      sleep 0.1
    done
    echo "wine-session: the desktop did not come up" >&2
    exit 1 ;;
  down)
    "$wineserver" -k 2>/dev/null || true ;;
  *)
    echo "usage: wine-session.sh up KEEPER_EXE | down" >&2
    exit 2 ;;
esac
