#!/usr/bin/env bash
# The engine under three hostile loads on loopback (flood_bench.cpp), with the
# figures measured on the engine before it bounded them printed beside:
#   tracker flood  one announce answered with 170,000 compact peers
#   request flood  a leecher that never reads and keeps sending requests
#   idle flood     1,500 connections that never send a handshake
#   bench/bt/flood_bench.sh [request-seconds] [idle-connections]
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-10}
idle=${2:-1500}

# FLOOD_BUILD: an existing Release build directory to use instead.
build=${FLOOD_BUILD:-build/flood-release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target flood_bench >/dev/null

TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
bench="$build/bench/bt/flood_bench"
field() { echo "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1==k{print $2}'; }

t=$("$bench" tracker)
r=$("$bench" requests "$secs")
i=$(FLOOD_RAISE_LIMIT=1 "$bench" idle "$idle")

printf '%-15s %-44s %s\n' "load" "before" "now"
printf '%-15s %-44s %s\n' "tracker flood" "146 s in one step, 546 MB" \
  "$(field "$t" longest_step_ms) ms longest step, peak $(( $(field "$t" peak_kb) / 1024 )) MB over the start, $(field "$t" pending) peers queued"
printf '%-15s %-44s %s\n' "request flood" "memory grew 8.7 MB/s (529 MB in 60 s)" \
  "$(field "$r" growth_mb_per_s) MB/s over $(field "$r" seconds) s, $(( $(field "$r" peak_kb) / 1024 )) MB peak, queue at most $(field "$r" queued_max), longest step $(field "$r" longest_step_ms) ms"
printf '%-15s %-44s %s\n' "idle flood" "descriptors exhausted, file opens fail" \
  "$(field "$i" descriptors_max) descriptors at most ($(field "$i" handshaking_max) in handshake) of $(field "$i" soft_limit), $(( $(field "$i" peak_kb) / 1024 )) MB peak, longest step $(field "$i" longest_step_ms) ms, file open: $(field "$i" file_open_after)"
