#!/usr/bin/env bash
# Installs everything Kestrum needs to build, test, fuzz and benchmark on Debian 12.
# Safe to run again: apt-get skips what is already there. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes for clang
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libspng-dev zlib1g-dev
  libgif-dev          # tests only: an independent decoder for what we write
  xvfb xauth          # GUI checks and screenshots
  ffmpeg python3-pil imagemagick gifsicle  # tests: decoders that must show our output right
  desktop-file-utils appstream bash-completion groff-base  # packaging checks (tests/packaging)
)
# Comparison peers for bench/compare.sh; optional for building and testing.
if [ "${KESTRUM_BENCH_PEERS:-0}" = 1 ]; then
  packages+=(gifsicle imagemagick ffmpeg python3-pil)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
