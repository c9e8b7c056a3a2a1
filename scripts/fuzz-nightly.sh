#!/usr/bin/env bash
# Longer fuzzing than CI's 30 seconds a target, for a nightly job: builds the fuzz targets of the
# sanitizer tree (the asan preset) and runs every target for SECONDS each (default 1800), as many
# at once as there are processors. Results and artifacts as run-fuzzers.sh keeps them, in
# build-asan/fuzz-results/. Usage: fuzz-nightly.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
cmake --preset asan
cmake --build build-asan --target fuzz_targets
bash scripts/run-fuzzers.sh build-asan "$seconds"
