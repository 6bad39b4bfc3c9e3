#!/usr/bin/env bash
# Runs the console's browser tests against the built appliance (APPLIANCE_BINARY, set by ctest).
set -euo pipefail
cd "$(dirname "$0")"
[[ -d node_modules/playwright-core ]] || npm install --no-audit --no-fund --silent
exec node --test console.test.mjs tls.test.mjs
