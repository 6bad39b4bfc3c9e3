#!/usr/bin/env bash
# Installs what is missing, builds the appliance and the shard bridge and makes their Debian package in
# build/package/ (install it with: sudo apt install ./build/package/corvith-login-appliance_*.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh login-appliance corvith-shard-bridge package-files
cpack --config build/CPackConfig.cmake -B "$PWD/build/package"
ls -1 "$PWD"/build/package/*.deb
