#!/usr/bin/env bash
# Download throughput of qor_http against curl from a local nginx, in the same
# run, in a release build without sanitizers.
#   bench/net/http_bench.sh [size-MiB] [runs]
# BENCH_BUILD names the build directory (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BENCH_BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target http_bench >/dev/null
"$build/bench/net/http_bench" "${1:-256}" "${2:-3}"
