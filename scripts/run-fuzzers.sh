#!/usr/bin/env bash
# Runs every fuzz target of a build for a number of seconds each, starting from the checked-in
# seeds and crashers, up to JOBS targets at once (default: the number of processors; each target
# is one process on one processor, so each still fuzzes for the whole time).
# Usage: run-fuzzers.sh BUILD_DIR SECONDS [JOBS]
# Each target's whole log and every artifact it leaves (crash-*, leak-*, timeout-*, oom-*) are
# kept in BUILD_DIR/fuzz-results/NAME/; a target that fails has its log printed whole. Every
# target runs even when one fails; the exit status is 1 when any failed.
set -uo pipefail
build=${1:-build-asan}
seconds=${2:-60}
jobs=${3:-$(nproc)}
root="$(cd "$(dirname "$0")/.." && pwd)"
results="$build/fuzz-results"
mkdir -p "$results"

# Fuzzes one target; its exit status goes to its results folder.
fuzzOne() {
  local target=$1 name out corpus suite seedName status
  name=$(basename "$target")
  out="$results/$name"
  corpus=$(mktemp -d)
  local seeds=() extra=()
  # The public GIF conformance suite beside the project makes good seeds when it is there.
  suite="$root/../shared/conformance/gif-suite"
  [ -n "${KESTRUM_CONFORMANCE_DIR:-}" ] && suite=$KESTRUM_CONFORMANCE_DIR
  case "$name" in fuzz_gif | fuzz_reverse) [ -d "$suite" ] && extra+=("$suite") ;; esac
  seedName=${name#fuzz_}
  [ "$name" = fuzz_reverse ] && seedName=gif
  for dir in "$root/fuzz/seeds/$seedName" "$root/tests/data/crashers" "${extra[@]}"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  # An input may take 60 s: fuzz_reverse's long animations of 100,000 frames take about 10,
  # and played back and forth (200,000 frames, a worker thread) 22 on a shared 2-core machine.
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 \
    -artifact_prefix="$out/artifacts/" "$corpus" "${seeds[@]}" >"$out/log" 2>&1
  status=$?
  # Inputs too slow to be seeds of a short run, each run once: the longest animations.
  local long=("$root/fuzz/seeds/long-${name#fuzz_}"/*)
  if [ "$status" = 0 ] && [ -e "${long[0]}" ]; then
    "$target" -rss_limit_mb=2048 -timeout=120 -artifact_prefix="$out/artifacts/" \
      "${long[@]}" >>"$out/log" 2>&1
    status=$?
  fi
  rm -rf "$corpus"
  echo "$status" >"$out/status"
}

# A target with inputs to run once after its campaign (seeds/long-NAME) starts first, so that
# those runs overlap the other targets' campaigns instead of coming after them.
targets=()
others=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  case "$target" in *_replay) continue ;; esac
  name=$(basename "$target")
  if [ -d "$root/fuzz/seeds/long-${name#fuzz_}" ]; then
    targets+=("$target")
  else
    others+=("$target")
  fi
done
targets+=("${others[@]}")
running=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  rm -rf "${results:?}/$name"
  mkdir -p "$results/$name/artifacts"
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $name for ${seconds}s (log and artifacts in $results/$name)"
  fuzzOne "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  out="$results/$name"
  status=$(cat "$out/status" 2>/dev/null || echo "no status")
  if [ "$status" != 0 ]; then
    failed+=("$name")
    echo "== $name failed (exit $status); its whole log:"
    cat "$out/log"
    echo "== artifacts of $name:"
    ls -l "$out/artifacts"
  else
    echo "== $name:"
    tail -n 2 "$out/log"
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
