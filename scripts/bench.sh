#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures beside a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
./scripts/build.sh
# A bench that misses a goal exits non-zero; the others still run, and the script fails at the end.
status=0
for bench in build/*_bench; do
  echo "== ${bench##*/}"
  "$bench" || status=1
done
exit "$status"
