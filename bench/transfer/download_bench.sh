#!/usr/bin/env bash
# Downloading one torrent (1 MiB pieces) from one local aria2c seeder: the
# loader's transfer controller driven by its 25 ms GUI timer (xfer_bench,
# under Xvfb), with the longest gap between two timer ticks while it
# downloads, against ombrix-torrent (the same engine stepped as soon as a
# socket is ready) and aria2c, on the same torrent and seeder in the same
# run. Tracker (opentracker) and clients run on the loopback interface of a
# network namespace of their own. Needs root.
#   bench/transfer/download_bench.sh [size-MiB] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-512}
runs=${2:-3}

source bench/transfer/lab.sh

start_random_swarm "$size"
# The wall time alone.
wall() { timed "$@" | cut -d" " -f1; }

ctl_walls=(); ctl_first=(); ctl_gaps=(); tool_walls=(); aria_walls=()
for i in $(seq "$runs"); do
  ctl_walls+=("$(wall controller ip netns exec "$ns" "$bench_bin" download 600 "$dir/t.torrent:$dir/dl")")
  line=$(grep '^downloaded' "$dir/controller.log")
  echo "$line" >&2
  ctl_first+=("$(echo "$line" | sed 's/.* in \([0-9.]*\) s .*/\1/')")
  ctl_gaps+=("$(echo "$line" | sed 's/.*longest gap \([0-9]*\) ms.*/\1/')")
  tool_walls+=("$(wall ombrix-torrent ip netns exec "$ns" "$ours_bin" --dir "$dir/dl" --port 7003 "$dir/t.torrent")")
  aria_walls+=("$(wall aria2c ip netns exec "$ns" aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 \
    --file-allocation=none --listen-port=7004 "$dir/t.torrent")")
  echo "run $i: controller ${ctl_walls[-1]} s (first byte to last ${ctl_first[-1]} s, longest tick gap" \
    "${ctl_gaps[-1]} ms)   ombrix-torrent ${tool_walls[-1]} s   aria2c ${aria_walls[-1]} s" >&2
done

med() { printf '%s\n' "$@" | median; }
max() { printf '%s\n' "$@" | sort -n | tail -1; }
mb=$(echo "$size" | awk '{print $1*1.048576}')
rate() { echo "$mb $1" | awk '{printf "%.1f", $1/$2}'; }
cw=$(med "${ctl_walls[@]}"); cf=$(med "${ctl_first[@]}"); tw=$(med "${tool_walls[@]}"); aw=$(med "${aria_walls[@]}")

printf 'torrent: %d MiB, 1 MiB pieces, one aria2c seeder on loopback; medians of %d runs\n' "$size" "$runs"
printf '%-46s %8s %8s\n' "leecher" "wall s" "MB/s"
printf '%-46s %8.2f %8s\n' "loader controller, 25 ms GUI timer (process)" "$cw" "$(rate "$cw")"
printf '%-46s %8.2f %8s\n' "loader controller, first byte to last" "$cf" "$(rate "$cf")"
printf '%-46s %8.2f %8s\n' "ombrix-torrent" "$tw" "$(rate "$tw")"
printf '%-46s %8.2f %8s\n' "aria2c" "$aw" "$(rate "$aw")"
printf 'longest gap between two timer ticks while downloading: %s ms (worst run; goal at most 250 ms)\n' \
  "$(max "${ctl_gaps[@]}")"
