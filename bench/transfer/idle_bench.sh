#!/usr/bin/env bash
# CPU of the loader's transfer controller while it seeds complete torrents
# (three by default; 150 are a library of 50 games) that have no peers (the tracker knows nobody else): the
# controller's timer on a GUI event loop (xfer_bench, under Xvfb), and an
# empty 25 ms timer there as the floor of what the toolkit's wake-ups cost,
# beside ombrix-torrent and aria2c seeding the same torrents for the same
# time in the same run. Tracker (opentracker) and clients run on the
# loopback interface of a network namespace of their own. Needs root.
#   bench/transfer/idle_bench.sh [seconds] [size-MiB per torrent] [torrents]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
size=${2:-64}
count=${3:-3}

source bench/transfer/lab.sh

mkdir -p "$dir/data"
torrents=()
for i in $(seq "$count"); do
  head -c $((size * 1048576)) /dev/urandom >"$dir/data/game$i.bin"
  mktorrent -l 20 -a http://127.0.0.1:6969/announce -o "$dir/game$i.torrent" "$dir/data/game$i.bin" >/dev/null
  torrents+=("$dir/game$i.torrent")
done
cat "$dir"/data/*.bin >/dev/null # into the page cache
start_tracker "${torrents[@]}"
sleep 1

# CPU seconds (user + system) of a process so far.
cpu_of() { awk '{printf "%.2f\n", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }
# Runs a seeder, lets it verify for `warm` seconds, then measures.
measure() {
  local warm=$1; shift
  "$@" >"$dir/seeder.log" 2>&1 &
  local pid=$!
  sleep "$warm"
  local c0; c0=$(cpu_of "$pid")
  sleep "$seconds"
  local c1; c1=$(cpu_of "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$c0 $c1 $seconds" | awk '{printf "%.3f\n", ($2 - $1) * 100 / $3}'
}

args=()
for t in "${torrents[@]}"; do args+=("$t:$dir/data"); done
ours_out=$(inns "$bench_bin" seed "$seconds" "${args[@]}")
echo "$ours_out" >&2
ours=$(echo "$ours_out" | awk '/^cpu/{print $2}')
floor_out=$(inns "$bench_bin" timer "$seconds")
floor=$(echo "$floor_out" | awk '/^cpu/{print $2}')
tool=$(measure 10 ip netns exec "$ns" "$ours_bin" --seed --dir "$dir/data" --port 7001 "${torrents[@]}")
aria=$(measure 10 ip netns exec "$ns" aria2c "${aria2_flags[@]}" --dir="$dir/data" --bt-seed-unverified=true \
  --seed-ratio=0.0 --listen-port=7002 "${torrents[@]}")

printf '%d complete torrents of %d MiB, no peers, %d s; CPU in %% of one core\n' "$count" "$size" "$seconds"
printf '%-40s %8s\n' "seeder" "cpu %"
printf '%-40s %8s\n' "loader controller (GUI timer)" "$ours"
printf '%-40s %8s\n' "empty 25 ms GUI timer (toolkit floor)" "$floor"
printf '%-40s %8s\n' "ombrix-torrent --seed" "$tool"
printf '%-40s %8s\n' "aria2c" "$aria"
printf 'goal for the loader: at most 0.15 %% of one core\n'
