#!/usr/bin/env bash
# Installs the Debian packages the appliance needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev libsqlite3-dev libcrypt-dev libzip-dev
  libgtest-dev
  libsystemd-dev dpkg-dev file
  libpq-dev
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(nginx-light libnginx-mod-stream chromium mono-mcs mono-runtime nodejs openssl python3)
  # The metrics test parses GET /metrics with the Prometheus client's own text parser.
  packages+=(python3-prometheus-client)
  # The package test: lintian checks the .deb, systemd-analyze verifies its unit.
  packages+=(lintian systemd)
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes; llvm-symbolizer names the lines.
  packages+=(clang-14 libclang-rt-14-dev llvm-14)
  # The PostgreSQL tests run a server of their own (initdb and postgres of PostgreSQL 15).
  packages+=(postgresql)
  # Debian's npm conflicts with Node.js builds that bundle their own npm.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
