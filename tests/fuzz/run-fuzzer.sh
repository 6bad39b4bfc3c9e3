#!/usr/bin/env bash
# run-fuzzer.sh FUZZER SECONDS: replays the fuzzer's seed corpus (tests/fuzz/corpus/<name>/), then
# fuzzes for SECONDS from a copy of it. A crash, leak or hang fails the run; its input is kept in
# fuzz-findings/ beside the fuzzer.
set -euo pipefail
fuzzer=$(realpath "$1")
seconds=$2
name=$(basename "$fuzzer")
corpus=$(realpath "$(dirname "$0")/corpus/$name")
findings=$(dirname "$fuzzer")/fuzz-findings/$name
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer-14}
# -timeout: an input that takes this long is a hang (the console holds a repeated failed sign-in for up
# to 30 s on purpose); -rss_limit_mb: one that needs this much memory is a fault.
options=(-timeout=60 -rss_limit_mb=3072 -artifact_prefix="$findings/" -print_final_stats=1)
echo "== $name: replaying $(ls "$corpus" | wc -l) seed inputs"
"$fuzzer" "${options[@]}" -runs=0 "$corpus"
echo "== $name: fuzzing for $seconds s"
cp -r "$corpus/." "$scratch/"
"$fuzzer" "${options[@]}" -max_total_time="$seconds" "$scratch"
