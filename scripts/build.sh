#!/usr/bin/env bash
# Configures and builds into build/ everything (appliance, tests, benchmarks), or the given targets.
# A first argument of --asan, --tsan or --fuzz builds into build-asan/ (AddressSanitizer and
# UndefinedBehaviorSanitizer), build-tsan/ (ThreadSanitizer) or build-fuzz/ (the libFuzzer targets,
# with clang) instead; see cmake/Sanitizers.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=build
options=()
case "${1:-}" in
  --asan) folder=build-asan options=(-DCORVITH_SANITIZE=address) ;;
  --tsan) folder=build-tsan options=(-DCORVITH_SANITIZE=thread) ;;
  --fuzz) folder=build-fuzz options=(-DCORVITH_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14) ;;
esac
[[ $folder != build ]] && shift
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${options[@]+"${options[@]}"} >/dev/null
ninja -C "$folder" "$@"
