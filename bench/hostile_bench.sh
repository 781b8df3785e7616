#!/usr/bin/env bash
# Every hostile load the loader is bounded against, in one table with the
# figures measured before the bounds beside what this build does:
#   tracker flood  one announce answered with 170,000 compact peers
#   request flood  a leecher that never reads and keeps sending requests
#   idle flood     connections that never send a handshake
#   package bomb   a forged steering package inflating to gigabytes
#   bench/hostile_bench.sh [request-seconds] [idle-connections] [bomb-MiB]
# BENCH_BUILD: an existing Release build directory to use (default
# build/flood-release; configured without tests when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build/flood-release}
FLOOD_BUILD=$build bench/bt/flood_bench.sh "${1:-10}" "${2:-1500}"
BENCH_BUILD=$build bench/storedfiles/package_bomb.sh "${3:-2048}" | tail -n +2
