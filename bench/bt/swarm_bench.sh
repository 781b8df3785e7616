#!/usr/bin/env bash
# Downloading one torrent (1 GiB, 1 MiB pieces) from one local aria2c seeder:
# ombrix-torrent against an aria2c leecher, one after the other in the same
# run, several times each; then ombrix-torrent driven at the loader's timer
# cadence (--gui-cadence). Tracker (opentracker) and clients run on the
# loopback interface of a network namespace of their own. Needs root.
#   bench/bt/swarm_bench.sh [size-MiB] [runs] [gui-runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-1024}
runs=${2:-3}
gui_runs=${3:-1}

build=build/h7b-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrix-torrent >/dev/null
ours_bin=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent

source bench/netns_lab.sh

start_random_swarm "$size"

aria2_run() {
  timed aria2 ip netns exec "$ns" aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 \
    --file-allocation=none --listen-port=7002 "$dir/t.torrent"
}
ours_run() { timed ours ip netns exec "$ns" "$ours_bin" --dir "$dir/dl" --port 7003 "$@" "$dir/t.torrent"; }

aria2_times=(); ours_times=(); gui_times=()
for i in $(seq "$runs"); do
  aria2_times+=("$(aria2_run)")
  ours_times+=("$(ours_run)")
  echo "run $i: aria2c ${aria2_times[-1]}   ombrix-torrent ${ours_times[-1]}   (wall, cpu s)" >&2
done
for i in $(seq "$gui_runs"); do
  gui_times+=("$(ours_run --gui-cadence)")
  echo "gui-cadence run $i: ${gui_times[-1]}" >&2
done

col() { local n=$1; shift; printf '%s\n' "$@" | awk -v n="$n" '{print $n}' | median; }
aw=$(col 1 "${aria2_times[@]}"); ac=$(col 2 "${aria2_times[@]}")
ow=$(col 1 "${ours_times[@]}"); oc=$(col 2 "${ours_times[@]}")
gw=$(col 1 "${gui_times[@]}"); gc=$(col 2 "${gui_times[@]}")
mb=$(echo "$size" | awk '{print $1*1.048576}')

printf 'torrent: %d MiB, 1 MiB pieces, one aria2c seeder on loopback; medians of %d runs (--gui-cadence: %d)\n' \
  "$size" "$runs" "$gui_runs"
printf '%-28s %8s %8s %10s\n' "leecher" "wall s" "MB/s" "cpu s"
printf '%-28s %8.2f %8.1f %10.2f\n' "aria2c" "$aw" "$(echo "$mb $aw" | awk '{print $1/$2}')" "$ac"
printf '%-28s %8.2f %8.1f %10.2f\n' "ombrix-torrent" "$ow" "$(echo "$mb $ow" | awk '{print $1/$2}')" "$oc"
printf '%-28s %8.2f %8.1f %10.2f\n' "ombrix-torrent --gui-cadence" "$gw" "$(echo "$mb $gw" | awk '{print $1/$2}')" "$gc"
printf 'ratio ombrix-torrent / aria2c wall time: %.2f (target at most 1.25)\n' "$(echo "$ow $aw" | awk '{print $1/$2}')"
# Five requests of 16 KiB per peer are in flight; a pump round that finds no
# more work waits for the next 25 ms tick.
printf -- '--gui-cadence: %.1f KiB per pump round of 25 ms (pipeline bound: 80 KiB per peer per round)\n' \
  "$(echo "$size $gw" | awk '{print $1*1024/($2*1000/25)}')"
