#!/usr/bin/env bash
# Throughput of our streaming MD5/SHA-1/SHA-512 against md5sum and sha1sum on
# the same cached file, in the same run.
#   bench/support/digest_bench.sh [size-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-1024}
runs=${2:-3}

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target digest_bench >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/data"
head -c $((size * 1048576)) /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

tool_mbs() {  # tool -> MB/s
  local t0 t1
  t0=$(date +%s.%N); "$1" "$file" >/dev/null; t1=$(date +%s.%N)
  echo "$size $t0 $t1" | awk '{printf "%.0f", $1*1.048576/($3-$2)}'
}
best() { sort -n | tail -1; }

md5tool=$(for _ in $(seq "$runs"); do tool_mbs md5sum; echo; done | best)
sha1tool=$(for _ in $(seq "$runs"); do tool_mbs sha1sum; echo; done | best)
ours=$(for _ in $(seq "$runs"); do "$build/bench/support/digest_bench" "$file"; done)
md5ours=$(echo "$ours" | awk '$1=="md5"{print $2}' | best)
sha1ours=$(echo "$ours" | awk '$1=="sha1"{print $2}' | best)
sha512ours=$(echo "$ours" | awk '$1=="sha512"{print $2}' | best)

printf 'file: %d MiB, cached, best of %d runs, 16 KiB blocks\n' "$size" "$runs"
printf '%-8s ours %5d MB/s   tool %5d MB/s   ratio %.2f\n' md5 "$md5ours" "$md5tool" "$(echo "$md5ours $md5tool" | awk '{print $1/$2}')"
printf '%-8s ours %5d MB/s   tool %5d MB/s   ratio %.2f\n' sha1 "$sha1ours" "$sha1tool" "$(echo "$sha1ours $sha1tool" | awk '{print $1/$2}')"
printf '%-8s ours %5d MB/s\n' sha512 "$sha512ours"
