#!/usr/bin/env bash
# Compares the writer's direct-colour conversion with ImageMagick 6 reducing the same
# 1920x1080 frame to 256 colours with Floyd-Steinberg, in alternating rounds so that both
# see the same load on a shared machine.
#   usage: bench/compare_imagemagick.sh [release build folder] [rounds]
# Needs a Release build (cmake --preset release; cmake --build build-release --target
# bench_quantize bench_lzw) and ImageMagick 6 (KESTRUM_BENCH_PEERS=1 scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
rounds=${2:-3}
convert=$(command -v convert-im6.q16 || true)
[ -n "$convert" ] || { echo "compare: convert-im6.q16 not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The frame the benchmarks use, as a PNG for ImageMagick (KESTRUM_BENCH_FRAME=<png> picks a
# real picture for both).
if [ -n "${KESTRUM_BENCH_FRAME:-}" ]; then
  cp "$KESTRUM_BENCH_FRAME" "$work/frame.png"
else
  KESTRUM_DUMP_FRAME="$work/frame.png" "$build/bench/bench_quantize" \
    --benchmark_filter='BM_Octree' --benchmark_min_time=0.01 >/dev/null 2>&1
fi

ours() {  # prints "cpu_ms wall_ms" of one benchmark
  "$build/bench/bench_quantize" --benchmark_filter="^$1\$" --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print("%.1f %.1f" % (b["cpu_time"], b["real_time"]))'
}
imagemagick() {  # prints "cpu_ms wall_ms" of one convert run; $1 = thread limit or ""
  local t0 t1 times
  t0=$(date +%s%N)
  times=$( { MAGICK_THREAD_LIMIT=$1 /usr/bin/time -f '%U %S' "$convert" "$work/frame.png" \
    -dither FloydSteinberg -colors 256 "$work/im.gif" ; } 2>&1 >/dev/null)
  t1=$(date +%s%N)
  echo "$times" | awk -v wall=$(( (t1 - t0) / 1000000 )) '{ printf "%.1f %.1f\n", ($1 + $2) * 1000, wall }'
}

printf '%-6s %-28s %10s %10s\n' round measure cpu_ms wall_ms
for round in $(seq 1 "$rounds"); do
  read -r qc qw < <(ours BM_QuantizeAndDither/1080p)
  read -r fc fw < <(ours BM_PngToGifFile/1080p)
  read -r ic iw < <(imagemagick "")
  read -r i1c i1w < <(imagemagick 1)
  printf '%-6s %-28s %10s %10s\n' "$round" "kestrum octree+dither" "$qc" "$qw"
  printf '%-6s %-28s %10s %10s\n' "$round" "kestrum png->gif file" "$fc" "$fw"
  printf '%-6s %-28s %10s %10s\n' "$round" "imagemagick 6" "$ic" "$iw"
  printf '%-6s %-28s %10s %10s\n' "$round" "imagemagick 6, 1 thread" "$i1c" "$i1w"
  awk -v q="$qc" -v f="$fc" -v i="$ic" -v qw="$qw" -v iw="$iw" 'BEGIN {
    printf "%-6s ImageMagick / kestrum: conversion cpu %.1fx, wall %.1fx; whole file cpu %.1fx\n",
      "", i / q, iw / qw, i / f }'
done
"$build/bench/bench_lzw" --benchmark_min_time=1 2>/dev/null | grep BM_
