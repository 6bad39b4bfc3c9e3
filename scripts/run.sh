#!/usr/bin/env bash
# Installs what is missing, builds, and starts the appliance in the repository folder, which holds
# Web/ and the bridge templates; auth.db, setup.token, session.key and federation_keys.json land here.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh login-appliance
exec ./build/login-appliance "$@"
