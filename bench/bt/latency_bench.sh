#!/usr/bin/env bash
# Transfers at internet round trips: two network namespaces joined by a delay
# line of our own (bench/net/delay_line.cpp), the tracker and the seeders on
# the far side, the leecher on the near side. Downloading one torrent from
# one aria2c seeder at round trips of 0, 20, 50 and 100 ms, at 50 ms with
# 0.5 % loss each way, and from four seeders at 50 ms: ombrix-torrent, the
# loader's transfer controller (its 25 ms GUI timer, under Xvfb), aria2c and
# libtorrent, one after the other in the same run; then seeding at 50 ms to
# a libtorrent and an aria2c leecher, ombrix-torrent against aria2c as the
# seeder. Medians of RUNS runs, every download compared byte for byte.
# Needs root.
#   bench/bt/latency_bench.sh [size-MiB] [runs] [piece-log2]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-64}
runs=${2:-2}
piece_log=${3:-20}

source bench/transfer/lab.sh
cmake --build "$build" -j2 --target delay_line >/dev/null
delay_line_bin=$(pwd)/$build/bench/net/delay_line
source bench/latency_lab.sh

lt_script=$(pwd)/tests/bt/lt_client.py
mkdir -p "$dir/seed" "$dir/tracker"
head -c $((size * 1048576)) /dev/urandom >"$dir/seed/data.bin"
announce=http://$far_ip:6969/announce
mktorrent -l "$piece_log" -a "$announce" -o "$dir/t.torrent" "$dir/seed/data.bin" >/dev/null
# The seeding rows use a torrent of their own, so only the seeder measured
# is in its swarm.
mktorrent -l "$piece_log" -n data.bin -c seeding -a "$announce" -o "$dir/s.torrent" "$dir/seed/data.bin" >/dev/null
cat "$dir/seed/data.bin" >/dev/null # into the page cache
for t in "$dir/t.torrent" "$dir/s.torrent"; do aria2c -S "$t" | awk '/Info Hash:/{print $3}'; done \
  >"$dir/tracker/whitelist.txt"
chmod 755 "$dir/tracker"; chmod 644 "$dir/tracker/whitelist.txt"
inns opentracker -i 0.0.0.0 -p 6969 -P 6969 -d "$dir/tracker" -w whitelist.txt >/dev/null 2>&1 &
pids+=($!)

# aria2c seeders of t.torrent on ports 7001...; the extra ones seed copies
# of the data of their own.
seeders=()
start_aria2_seeder() {
  local n=$1 data=$dir/seed
  if [ "$n" -gt 1 ]; then data=$dir/seed$n; mkdir -p "$data"; ln -f "$dir/seed/data.bin" "$data/data.bin"; fi
  inns aria2c "${aria2_flags[@]}" --dir="$data" --bt-seed-unverified=true --seed-ratio=0.0 \
    --listen-port=$((7000 + n)) "$dir/t.torrent" >"$dir/seeder$n.log" 2>&1 &
  pids+=($!); seeders+=($!)
}
stop_extra_seeders() {
  while [ ${#seeders[@]} -gt 1 ]; do
    kill "${seeders[-1]}" 2>/dev/null || true; wait "${seeders[-1]}" 2>/dev/null || true
    unset 'seeders[-1]'
  done
}
# Seeders are started once the link is up (a first announce that fails is
# tried again only minutes later), and every leecher starts once the tracker
# lists them all.
hash_query=$(aria2c -S "$dir/t.torrent" | awk '/Info Hash:/{print $3}' | sed 's/../%&/g')
wait_listed() {
  for _ in $(seq 300); do
    n=$(inns curl -s "http://$far_ip:6969/scrape?info_hash=$hash_query" | grep -ao '8:completei[0-9]*' |
      grep -o '[0-9]*$' || true)
    [ "${n:-0}" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "the tracker lists ${n:-0} of $1 seeders" >&2; exit 1
}

# "wall max-resident" of one download; a failed one shows as 999 s and the
# bench goes on.
memtimed() { keep_going=1 measured "$@" | cut -d" " -f1,3; }
ours_leech() { memtimed ours ip netns exec "$near" "$ours_bin" --dir "$dir/dl" --port 7101 "$dir/$1"; }
ctl_leech() { memtimed controller ip netns exec "$near" "$bench_bin" download 600 "$dir/$1:$dir/dl"; }
aria_leech() {
  memtimed aria2c ip netns exec "$near" aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 --file-allocation=none \
    --listen-port=7103 "$dir/$1"
}
lt_leech() { memtimed libtorrent ip netns exec "$near" /usr/bin/python3 "$lt_script" leech "$dir/$1" "$dir/dl" "$near_ip" 7104 600; }

med() { printf '%s\n' "$@" | awk '{print $1}' | median; }
medmem() { printf '%s\n' "$@" | awk '{print $2}' | sort -n | tail -1; }
mb=$(echo "$size" | awk '{print $1*1.048576}')
rate() { echo "$mb $1" | awk '{printf "%.1f", $1/$2}'; }
table=()
worst_ratio_tool=0; worst_ratio_ctl=0; worst_mem=0; ctl_mem=0
row() { # label, then the four clients' results files
  local label=$1 o=$2 c=$3 a=$4 l=$5
  table+=("$(printf '%-24s %9s %6s %9s %6s %9s %6s %9s %6s %7s %7s' "$label" \
    "$o" "$(rate "$o")" "$c" "$(rate "$c")" "$a" "$(rate "$a")" "$l" "$(rate "$l")" \
    "$(echo "$o $l" | awk '{printf "%.2f", $1/$2}')" "$(echo "$c $l" | awk '{printf "%.2f", $1/$2}')")")
  worst_ratio_tool=$(echo "$worst_ratio_tool $o $l" | awk '{r=$2/$3; print (r>$1)?r:$1}')
  worst_ratio_ctl=$(echo "$worst_ratio_ctl $c $l" | awk '{r=$2/$3; print (r>$1)?r:$1}')
}

download_case() { # label rtt loss seeders
  local label=$1
  set_link "$2" "$3"
  while [ ${#seeders[@]} -lt "$4" ]; do start_aria2_seeder $((${#seeders[@]} + 1)); done
  wait_listed "$4"
  local o=() c=() a=() l=()
  for i in $(seq "$runs"); do
    o+=("$(ours_leech t.torrent)"); c+=("$(ctl_leech t.torrent)")
    a+=("$(aria_leech t.torrent)"); l+=("$(lt_leech t.torrent)")
    echo "$label run $i: ombrix-torrent ${o[-1]}  controller ${c[-1]}  aria2c ${a[-1]}  libtorrent ${l[-1]}" \
      "(s, max MB resident)" >&2
  done
  local mem; mem=$(medmem "${o[@]}")
  worst_mem=$(echo "$worst_mem $mem" | awk '{print ($2>$1)?$2:$1}')
  ctl_mem=$(medmem "${c[@]}")
  row "$label" "$(med "${o[@]}")" "$(med "${c[@]}")" "$(med "${a[@]}")" "$(med "${l[@]}")"
  stop_extra_seeders
}

download_case "0 ms" 0 0 1
download_case "20 ms" 20 0 1
download_case "50 ms" 50 0 1
download_case "100 ms" 100 0 1
download_case "50 ms, 0.5 % loss" 50 0.5 1
download_case "50 ms, four seeders" 50 0 4

# Seeding at 50 ms: one seeder of s.torrent at a time on the far side, a
# libtorrent and an aria2c leecher on the near side, one after the other.
set_link 50 0
seed_rows=()
seed_case() { # label, then the seeder's command
  local label=$1; shift
  "$@" >"$dir/seed-$label.log" 2>&1 &
  local pid=$!
  sleep 3
  local l=() a=()
  for i in $(seq "$runs"); do
    l+=("$(memtimed lt-from-$label ip netns exec "$near" /usr/bin/python3 "$lt_script" leech "$dir/s.torrent" "$dir/dl" \
      "$near_ip" 7104 600)")
    a+=("$(memtimed aria-from-$label ip netns exec "$near" aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 \
      --file-allocation=none --listen-port=7103 "$dir/s.torrent")")
    echo "seeding by $label run $i: to libtorrent ${l[-1]}  to aria2c ${a[-1]}" >&2
  done
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  seed_rows+=("$(printf '%-24s %9s %6s %9s %6s' "$label" "$(med "${l[@]}")" "$(rate "$(med "${l[@]}")")" \
    "$(med "${a[@]}")" "$(rate "$(med "${a[@]}")")")")
}
mkdir -p "$dir/seedS"; ln -f "$dir/seed/data.bin" "$dir/seedS/data.bin"
seed_case aria2c inns aria2c "${aria2_flags[@]}" --dir="$dir/seedS" --bt-seed-unverified=true \
  --seed-ratio=0.0 --listen-port=7201 "$dir/s.torrent"
seed_case ombrix-torrent inns "$ours_bin" --seed --dir "$dir/seedS" --port 7202 "$dir/s.torrent"

printf '\ntorrent: %d MiB, pieces of %d KiB, aria2c seeders on the far side of the delay line; medians of %d runs\n' \
  "$size" $((1 << (piece_log - 10))) "$runs"
printf '%-24s %9s %6s %9s %6s %9s %6s %9s %6s %7s %7s\n' "round trip" "ombrix s" "MB/s" "ctl s" "MB/s" \
  "aria2c s" "MB/s" "lt s" "MB/s" "o/lt" "ctl/lt"
printf '%s\n' "${table[@]}"
printf '\nseeding at 50 ms round trip (wall s of the leecher, MB/s)\n'
printf '%-24s %9s %6s %9s %6s\n' "seeder" "to lt s" "MB/s" "to aria s" "MB/s"
printf '%s\n' "${seed_rows[@]}"
printf '\nworst ratio to libtorrent: ombrix-torrent %.2f (goal at most 1.1), controller %.2f (goal at most 1.25)\n' \
  "$worst_ratio_tool" "$worst_ratio_ctl"
printf 'most resident memory of ombrix-torrent: %.1f MB (goal at most 32); the controller process, GTK included: %.1f MB\n' \
  "$worst_mem" "$ctl_mem"
