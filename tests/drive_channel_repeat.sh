#!/usr/bin/env bash
# The drive-channel scenario passes RUNS times in a row (20 unless --runs
# says) and 4 copies at once, and leaves no temporary folder and no process
# behind.
# Usage: drive_channel_repeat.sh [--runs RUNS] [--wine WINE-RUN] PATH-TO-drive-channel-scenario
# With --wine the scenario is a Windows program run through WINE-RUN (the
# Windows build's emulator), in Wine's current session.
set -euo pipefail
runs=20
if [ "${1:-}" = "--runs" ]; then
  runs=$2
  shift 2
fi
wine_run=
if [ "${1:-}" = "--wine" ]; then
  wine_run=$2
  shift 2
fi
scenario=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scenarios' temporary folder. (Not Wine's: it keeps files of its own in
# TMPDIR.)
tmp=$work/tmp
mkdir "$tmp"

# Wine takes TMP and TEMP from its own registry, not from the caller: cmd
# sets them for the scenario, as Windows paths on Wine's drive for "/".
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
# A run that hangs is stopped after this many seconds and reported as failed
# (exit status 124), with what it printed until then.
run_limit=300
run_scenario() {
  if [ -z "$wine_run" ]; then
    TMPDIR=$tmp timeout -k 10 "$run_limit" "$scenario" -q
  else
    local wtmp
    wtmp=$(windows_path "$tmp")
    timeout -k 10 "$run_limit" \
      "$wine_run" cmd /c "set TMP=$wtmp&& set TEMP=$wtmp&& $(windows_path "$scenario") -q"
  fi
}

# failed WHAT STATUS LOG: reports a failed run with everything it printed:
# the scenario's standard output, then its standard error, which under Wine
# also holds what Wine (and cmd) printed, e.g. a crash report.
failed() {
  echo "$1 failed with exit status $2"
  echo "--- its standard output:"
  cat "$3.out"
  echo "--- its standard error (and Wine's):"
  cat "$3.err"
  echo "---"
}

for i in $(seq "$runs"); do
  status=0
  run_scenario >"$work/run.out" 2>"$work/run.err" || status=$?
  if [ "$status" -ne 0 ]; then
    failed "run $i of $runs" "$status" "$work/run"
    exit 1
  fi
done

pids=()
for i in 1 2 3 4; do
  run_scenario >"$work/copy$i.out" 2>"$work/copy$i.err" &
  pids+=($!)
done
for i in 1 2 3 4; do
  status=0
  wait "${pids[$((i - 1))]}" || status=$?
  if [ "$status" -ne 0 ]; then
    failed "copy $i of 4" "$status" "$work/copy$i"
    exit 1
  fi
done

left=$(ls -A "$tmp")
if [ -n "$left" ]; then
  echo "left in the temporary folder: $left"
  exit 1
fi

# Every process the scenarios started carries QOR_HOME inside $tmp (under
# Wine in its Windows form, which holds the folder's unique name too). Give
# detached ones a moment to finish, then none may remain.
unique=$(basename "$work")
for _ in $(seq 50); do
  alive=()
  for p in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qs "^QOR_HOME=.*$unique"; then
      alive+=("${p#/proc/}")
    fi
  done
  [ ${#alive[@]} -eq 0 ] && { echo "$((runs + 4)) runs passed, 0 failed"; exit 0; }
  sleep 0.1
done
echo "processes left behind: ${alive[*]}"
ps -o pid,args -p "$(IFS=,; echo "${alive[*]}")" || true
exit 1
