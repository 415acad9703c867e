#!/usr/bin/env bash
# The drive-channel scenario passes 20 times in a row and 4 copies at once,
# and leaves no temporary folder and no process behind.
# Usage: drive_channel_repeat.sh PATH-TO-drive-channel-scenario
set -euo pipefail
scenario=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

for i in $(seq 20); do
  if ! "$scenario" -q >"$work/run.log" 2>&1; then
    echo "run $i of 20 failed:"
    cat "$work/run.log"
    exit 1
  fi
done

pids=()
for i in 1 2 3 4; do
  "$scenario" -q >"$work/copy$i.log" 2>&1 &
  pids+=($!)
done
for i in 1 2 3 4; do
  if ! wait "${pids[$((i - 1))]}"; then
    echo "copy $i of 4 failed:"
    cat "$work/copy$i.log"
    exit 1
  fi
done

left=$(ls -A "$TMPDIR")
if [ -n "$left" ]; then
  echo "left in the temporary folder: $left"
  exit 1
fi

# Every process the scenarios started carries QOR_HOME inside $TMPDIR. Give
# detached ones a moment to finish, then none may remain.
for _ in $(seq 50); do
  alive=()
  for p in /proc/[0-9]*; do
    if grep -qsF "QOR_HOME=$TMPDIR/" "$p/environ" 2>/dev/null; then alive+=("${p#/proc/}"); fi
  done
  [ ${#alive[@]} -eq 0 ] && { echo "24 runs passed, 0 failed"; exit 0; }
  sleep 0.1
done
echo "processes left behind: ${alive[*]}"
ps -o pid,args -p "$(IFS=,; echo "${alive[*]}")" || true
exit 1
