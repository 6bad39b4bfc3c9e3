#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures beside a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
./scripts/build.sh
for bench in build/*_bench; do
  echo "== ${bench##*/}"
  "$bench"
done
