#!/usr/bin/env bash
# Hash check of a 1 GiB single-file torrent (1 MiB pieces) from a cached file,
# stepped as the torrent group steps it, against sha1sum on the same file in
# the same run; then the restart that the resume file makes cheap.
#   bench/bt/verify_bench.sh [size-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-1024}
runs=${2:-3}

build=build/h6-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target verify_bench >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c $((size * 1048576)) /dev/urandom >"$dir/data"
mktorrent -l 20 -a http://127.0.0.1:1/announce -o "$dir/data.torrent" "$dir/data" >/dev/null
cat "$dir/data" >/dev/null  # into the page cache

best() { sort -n | tail -1; }
sha1_mbs() {
  local t0 t1
  t0=$(date +%s.%N); sha1sum "$dir/data" >/dev/null; t1=$(date +%s.%N)
  echo "$size $t0 $t1" | awk '{printf "%.0f\n", $1*1.048576/($3-$2)}'
}

tool=$(for _ in $(seq "$runs"); do sha1_mbs; done | best)
out=$(for _ in $(seq "$runs"); do "$build/bench/bt/verify_bench" "$dir/data.torrent" "$dir"; done)
ours=$(echo "$out" | awk '$1=="verify"{print $2}' | best)
resume=$(echo "$out" | awk '$1=="resume"{print $2}' | sort -n | head -1)
pieces=$(echo "$out" | awk '$1=="verify"{print $4; exit}')

printf 'file: %d MiB, 1 MiB pieces, cached, best of %d runs\n' "$size" "$runs"
printf 'torrent verify %5d MB/s   sha1sum %5d MB/s   ratio %.2f   (%s pieces present)\n' \
  "$ours" "$tool" "$(echo "$ours $tool" | awk '{print $1/$2}')" "$pieces"
printf 'restart with resume file: %s s\n' "$resume"
