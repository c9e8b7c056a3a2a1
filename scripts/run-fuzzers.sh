#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each, starting from the
# checked-in seeds and crashers. Usage: run-fuzzers.sh BUILD_DIR SECONDS
# Each target's whole log and every artifact it leaves (crash-*, leak-*, timeout-*, oom-*) are
# kept in BUILD_DIR/fuzz-results/NAME/; a target that fails has its log printed whole. Every
# target runs even when one fails; the exit status is 1 when any failed.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root="$(cd "$(dirname "$0")/.." && pwd)"
results="$build/fuzz-results"
mkdir -p "$results"
failed=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  case "$target" in *_replay) continue ;; esac
  name=$(basename "$target")
  out="$results/$name"
  rm -rf "$out"
  mkdir -p "$out/artifacts"
  corpus=$(mktemp -d)
  seeds=()
  # The public GIF conformance suite beside the project makes good seeds when it is there.
  suite="$root/../shared/conformance/gif-suite"
  [ -n "${KESTRUM_CONFORMANCE_DIR:-}" ] && suite=$KESTRUM_CONFORMANCE_DIR
  extra=()
  case "$name" in fuzz_gif | fuzz_reverse) [ -d "$suite" ] && extra+=("$suite") ;; esac
  seedName=${name#fuzz_}
  [ "$name" = fuzz_reverse ] && seedName=gif
  for dir in "$root/fuzz/seeds/$seedName" "$root/tests/data/crashers" "${extra[@]}"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  echo "fuzzing $name for ${seconds}s (log and artifacts in $out)"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/artifacts/" "$corpus" "${seeds[@]}" >"$out/log" 2>&1
  status=$?
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "== $name failed (exit $status); its whole log:"
    cat "$out/log"
    echo "== artifacts of $name:"
    ls -l "$out/artifacts"
  else
    tail -n 2 "$out/log"
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
