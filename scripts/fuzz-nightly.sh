#!/usr/bin/env bash
# Longer fuzzing than CI's 30 seconds a target, for a nightly job: builds the fuzz preset and
# runs every target for SECONDS each (default 1800). Results and artifacts as run-fuzzers.sh
# keeps them, in build-fuzz/fuzz-results/. Usage: fuzz-nightly.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
cmake --preset fuzz
cmake --build build-fuzz
bash scripts/run-fuzzers.sh build-fuzz "$seconds"
