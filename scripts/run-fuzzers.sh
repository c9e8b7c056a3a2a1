#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each, starting from the
# checked-in seeds and crashers. Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
root="$(cd "$(dirname "$0")/.." && pwd)"
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  case "$target" in *_replay) continue ;; esac
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=()
  # The public GIF conformance suite beside the project makes good seeds when it is there.
  suite="$root/../shared/conformance/gif-suite"
  [ "$name" = fuzz_gif ] && [ -n "${KESTRUM_CONFORMANCE_DIR:-}" ] && suite=$KESTRUM_CONFORMANCE_DIR
  extra=()
  [ "$name" = fuzz_gif ] && [ -d "$suite" ] && extra+=("$suite")
  for dir in "$root/fuzz/seeds/${name#fuzz_}" "$root/tests/data/crashers" "${extra[@]}"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$corpus/" "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
