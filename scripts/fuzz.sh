#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ (clang with libFuzzer, ASan and UBSan, in build-fuzz/) and runs
# each for the given number of seconds (default 60) after replaying its seed corpus. Stops at the first
# finding; its input is in build-fuzz/fuzz-findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
./scripts/install-deps.sh --test
./scripts/build.sh --fuzz fuzzers
for source in tests/fuzz/*.cpp; do
  tests/fuzz/run-fuzzer.sh "build-fuzz/$(basename "$source" .cpp)" "$seconds"
done
