#!/usr/bin/env bash
# The loader's MD5 check of a game version (one cached file, 16 KiB blocks,
# the two-bar dialog updated after every block, on a virtual display) against
# md5sum on the same file in the same run; then what a later start costs
# once the verification record exists, against hashing the file again.
# Rates are wall clock, best of the runs; processor seconds are printed too
# (the lowest), because other work on the machine skews the rates.
#   bench/acquire/file_verify_bench.sh [size-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-1024}
runs=${2:-3}

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target file_verify_bench >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c $((size * 1048576)) /dev/urandom >"$dir/video.m2v"
cat "$dir/video.m2v" >/dev/null  # into the page cache
md5=$(md5sum "$dir/video.m2v" | cut -d' ' -f1)

best() { sort -n | tail -1; }
least() { sort -n | head -1; }
md5sum_run() {  # -> MB/s, wall seconds, processor seconds
  local TIMEFORMAT='%R %U %S' t
  t=$( { time md5sum "$dir/video.m2v" >/dev/null; } 2>&1)
  echo "$size $t" | awk '{printf "%.0f %.3f %.3f\n", $1*1.048576/$2, $2, $3+$4}'
}

tool_runs=$(for _ in $(seq "$runs"); do md5sum_run; done)
out=$(for _ in $(seq "$runs"); do tools/with-xvfb.sh "$build/bench/acquire/file_verify_bench" "$dir/video.m2v" "$md5"; done)
tool=$(echo "$tool_runs" | awk '{print $1}' | best)
tool_s=$(echo "$tool_runs" | awk '{print $2}' | least)
tool_cpu=$(echo "$tool_runs" | awk '{print $3}' | least)
ours=$(echo "$out" | awk '$1=="verify"{print $2}' | best)
ours_cpu=$(echo "$out" | awk '$1=="verify"{print $5}' | least)
bare=$(echo "$out" | awk '$1=="headless"{print $2}' | best)
bare_cpu=$(echo "$out" | awk '$1=="headless"{print $5}' | least)
restart=$(echo "$out" | awk '$1=="restart"{print $2}' | least)
read_bytes=$(echo "$out" | awk '$1=="restart"{print $4}' | best)

printf 'file: %d MiB, cached, best of %d runs\n' "$size" "$runs"
printf 'verify, two-bar dialog  %5d MB/s  cpu %s s   md5sum %5d MB/s  cpu %s s   ratio %.2f (cpu %.2f)\n' \
  "$ours" "$ours_cpu" "$tool" "$tool_cpu" "$(echo "$ours $tool" | awk '{print $1/$2}')" \
  "$(echo "$tool_cpu $ours_cpu" | awk '{print $1/$2}')"
printf 'verify, no window       %5d MB/s  cpu %s s\n' "$bare" "$bare_cpu"
printf 'later start, record present: %s s, %s bytes read   (md5sum again: %s s, %d bytes)\n' \
  "$restart" "$read_bytes" "$tool_s" $((size * 1048576))
