#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, end-to-end, browser); ends with
# the test runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
./scripts/build.sh
if [[ -f tests/web/package.json ]]; then
  (cd tests/web && npm install --no-audit --no-fund --silent)
fi
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
