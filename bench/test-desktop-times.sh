#!/usr/bin/env bash
# Prints how long the test desktop takes to start, to start again while it
# runs, and to stop, on a desktop of its own (as root):
#   bench/test-desktop-times.sh [rounds]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
export VORN_TEST_DESKTOP_DIR=/run/vorn-test-desktop-bench-$$
trap '"$repo/scripts/test-desktop" stop' EXIT

seconds() {
  local began=$EPOCHREALTIME
  "$@" 2>/dev/null
  awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}

printf '%-6s %10s %10s %10s\n' round start restart stop
for ((i = 1; i <= rounds; i++)); do
  start=$(seconds "$repo/scripts/test-desktop" start)
  restart=$(seconds "$repo/scripts/test-desktop" start)
  stop=$(seconds "$repo/scripts/test-desktop" stop)
  printf '%-6s %9.2fs %9.2fs %9.2fs\n' "$i" "$start" "$restart" "$stop"
done
