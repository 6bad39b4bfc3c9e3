#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, end-to-end, browser, bridge and package
# tests on the normal build; the unit and end-to-end tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); and each fuzz target's seed corpus plus a short run of it
# (build-fuzz/). Ends with the test runner's summary, which covers all of them.
#   --tsan  instead runs the unit and end-to-end tests under ThreadSanitizer (build-tsan/), with the
#           known false positives of tests/tsan-suppressions.txt suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
jobs=$(nproc)

if [[ "${1:-}" == "--tsan" ]]; then
  ./scripts/build.sh --tsan unit-tests e2e-tests login-appliance
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan-suppressions.txt halt_on_error=1 second_deadlock_stack=1"
  exec ctest --test-dir build-tsan -L '^(unit|e2e)$' --output-on-failure -j "$jobs" --timeout 900
fi

# The normal build registers the sanitizer suites as tests of its own (cmake/SanitizerSuites.cmake).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVITH_SANITIZER_SUITES="$PWD" >/dev/null
./scripts/build.sh
./scripts/build.sh --asan unit-tests e2e-tests login-appliance
./scripts/build.sh --fuzz fuzzers
if [[ -f tests/web/package.json ]]; then
  (cd tests/web && npm install --no-audit --no-fund --silent)
fi
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
