#!/usr/bin/env bash
# A forged steering package in the loader's cache, met at start-up: a key
# block replayed from a published package, a valid version header, a zlib
# bomb and a random signature (package_bomb.cpp). Prints the time and peak
# memory the loader spends refusing it, beside the figures measured on the
# loader before package content had a cap, in the same columns as
# bench/bt/flood_bench.sh.
#   bench/storedfiles/package_bomb.sh [bomb-MiB]
# BENCH_BUILD: an existing Release build directory to use instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
mib=${1:-2048}

build=${BENCH_BUILD:-build/bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target package_bomb >/dev/null
tool="$build/bench/storedfiles/package_bomb"
key=demo/keys/private_key.pem

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One forged package of $mib MiB of zeros, declaring $2 MiB, opened as at
# every start (the cached copy, the server answering "not modified").
row() {
  local cache="$dir/$2" size line ms rss message
  mkdir -p "$cache"
  size=$("$tool" make "$cache" "$mib" "$2" "$key")
  line=$("$tool" open "$cache") || {
    echo "package_bomb: the forged package was accepted" >&2
    exit 1
  }
  read -r ms rss message <<<"$line"
  printf '%-15s %-44s %s\n' "package bomb" "6.4 s, 2 GiB resident (every start)" \
    "$(printf '%.1f ms, %.0f MB peak; %.1f MiB package declaring %s: %s' "$ms" "$rss" "$size" "$1" "$message")"
}

printf '%-15s %-44s %s\n' "load" "before" "now"
row "$mib MiB" "$mib"
row "16 MiB, inflating to $mib MiB" 16
