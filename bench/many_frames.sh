#!/usr/bin/env bash
# Times kestrum-cli on files of many one-pixel frames (tool_make_memory_fixtures pixels): 10^4,
# 10^5 and 10^6 frames, the default output, -O and -O --ping-pong. Every stage should take time
# near-linear in frames, so each tenfold row should take about ten times as long; a step that is
# quadratic shows as a number here rather than as a hang.
#   bench/many_frames.sh [BUILD]       BUILD: a build folder (default build-release)
#   COUNTS="10000 100000"              the frame counts (default 10000 100000 1000000)
#   MODES="default|-O|-O --ping-pong"   the modes, separated by | (the default output of 10^6
#                                      frames of this file is 1.9 GB)
#   TIMEOUT=600                        seconds after which a run is given up
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
counts=${COUNTS:-10000 100000 1000000}
timeout_s=${TIMEOUT:-600}
IFS='|' read -r -a modes <<<"${MODES:-default|-O|-O --ping-pong}"
cli=$build/src/cli/kestrum-cli
make=$build/bench/tool_make_memory_fixtures
for tool in "$cli" "$make"; do
  [ -x "$tool" ] || { echo "many_frames.sh: build $tool first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-many-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "| Frames | File (bytes) | Mode | Wall (s) | CPU (s) | Peak memory (MiB) | Output (bytes) |"
echo "|---:|---:|---|---:|---:|---:|---:|"
for count in $counts; do
  in=$work/pixels$count.gif
  "$make" pixels "$in" "$count"
  for mode in "${modes[@]}"; do
    out=$work/out && rm -rf "$out" && mkdir -p "$out"
    args=()
    [ "$mode" = default ] || read -r -a args <<<"$mode"
    if timeout "$timeout_s" /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
      "$cli" -q "${args[@]}" -o "$out" "$in" 2>"$work/err.txt"; then
      read -r t u s m <"$work/time.txt"
      echo "| $count | $(stat -c %s "$in") | $mode | $t | $(awk "BEGIN{printf \"%.2f\", $u + $s}") | $(awk "BEGIN{printf \"%.1f\", $m / 1024}") | $(stat -c %s "$out"/*.gif) |"
    else
      echo "| $count | $(stat -c %s "$in") | $mode | failed or over ${timeout_s} s: $(tail -n 1 "$work/err.txt" | cut -c1-60) | | | |"
    fi
  done
done
