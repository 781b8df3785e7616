#!/usr/bin/env bash
# How ombrix-torrent's costs grow with the work, beside aria2c and libtorrent
# (python3-libtorrent) in the same run, all on the loopback interface of a
# network namespace of their own with opentracker. Needs root.
#  1. N complete torrents of 1 MiB (N = 10, 100, 500 by default): time from
#     start to every torrent seeding (each client checks the data), then CPU
#     at rest over REST_SECONDS, resident memory and open descriptors.
#  2. A pack of 5,000 files of 10-200 KiB from one libtorrent seeder: time
#     and most descriptors open at once for each leecher; then ours seeding
#     the pack, closed by a signal: the time its close takes.
#  3. One big file (4 GiB by default) from one libtorrent seeder: ours beside
#     libtorrent. Ours puts the data on the disk before it ends (libtorrent
#     leaves that to the kernel), so its time includes that. Skipped, with a line, when the disk lacks room for two
#     copies and a margin.
#   bench/bt/scale_bench.sh [counts] [pack-files] [big-MiB (0: none)]
# PARTS picks some of the three ("many pack big", the default); BEFORE names
# another ombrix-torrent binary (an older build) measured beside ours in the
# same run, as "before".
set -euo pipefail
cd "$(dirname "$0")/../.."
counts=${1:-"10 100 500"}
pack_files=${2:-5000}
big_mib=${3:-4096}
rest_s=${REST_SECONDS:-20}
parts=${PARTS:-"many pack big"}
has_part() { [[ " $parts " == *" $1 "* ]]; }
before_bin=${BEFORE:-}
ours_clients=(ours)
[ -n "$before_bin" ] && ours_clients+=(before)

build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrix-torrent >/dev/null
ours_bin=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent
lt_many=$(pwd)/bench/bt/lt_many.py
lt_client=$(pwd)/tests/bt/lt_client.py

source bench/netns_lab.sh
uptime >&2

now() { date +%s.%N; }
cpu_of() { awk '{printf "%.2f\n", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }
rss_mb() { awk '/VmRSS/{printf "%.1f\n", $2 / 1024}' "/proc/$1/status"; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
# Waits until the check ($2...) succeeds or process $1 ends, at most 600 s.
wait_for() {
  local pid=$1; shift
  for _ in $(seq 30000); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
bin_of() { if [ "$1" = before ]; then echo "$before_bin"; else echo "$ours_bin"; fi; }
# One libtorrent seeder of torrent $2 from directory $1 on port $3, its data
# read into the page cache first; its pid in $seeder.
start_seeder() {
  find "$1" -type f -exec cat {} + >/dev/null
  ip netns exec "$ns" /usr/bin/python3 "$lt_many" seed "$1" 127.0.0.1 "$3" 3600 "$2" >"$dir/seeder.log" 2>&1 &
  seeder=$!
  pids+=("$seeder")
  sleep 2
}

# --- 1. many torrents -------------------------------------------------------
max_n=0
has_part many || counts=
for n in $counts; do [ "$n" -gt "$max_n" ] && max_n=$n; done
mkdir -p "$dir/many/data" "$dir/many/t"
python3 - "$dir/many/data" "$max_n" <<'EOF'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], 'game%03d.bin' % i), 'wb') as f:
        f.write(os.urandom(1 << 20))
EOF
for i in $(seq 0 $((max_n - 1))); do
  f=$(printf 'game%03d.bin' "$i")
  mktorrent -l 18 -a http://127.0.0.1:6969/announce -o "$dir/many/t/$f.torrent" "$dir/many/data/$f" >/dev/null
done
[ "$max_n" -gt 0 ] && cat "$dir"/many/data/* >/dev/null # into the page cache

# Prints "seconds-to-seeding cpu%-at-rest rss-MB descriptors" for one client
# given the first $2 torrents; $1 names it.
many_run() {
  local who=$1 n=$2 list=() pid ready t0 t1 c0 c1 rss fds
  for i in $(seq 0 $((n - 1))); do list+=("$dir/many/t/$(printf 'game%03d.bin' "$i").torrent"); done
  rm -f "$dir/many/data/"*.pieces "$dir/many/hook" "$dir/many/log"
  : >"$dir/many/hook"
  t0=$(now)
  case $who in
  ours | before)
    ip netns exec "$ns" "$(bin_of "$who")" --seed --dir "$dir/many/data" --port 7011 "${list[@]}" >"$dir/many/log" 2>&1 &
    pid=$!
    ready() { grep -q "torrents complete, seeding" "$dir/many/log"; } ;;
  aria2c)
    printf '#!/bin/sh\necho "$3" >>%s\n' "$dir/many/hook" >"$dir/many/hook.sh"; chmod +x "$dir/many/hook.sh"
    ip netns exec "$ns" aria2c "${aria2_flags[@]}" --dir="$dir/many/data" --check-integrity=true \
      --seed-ratio=0.0 --max-concurrent-downloads="$n" --listen-port=7012 \
      --on-bt-download-complete="$dir/many/hook.sh" "${list[@]}" >"$dir/many/log" 2>&1 &
    pid=$!
    ready() { [ "$(wc -l <"$dir/many/hook")" -ge "$n" ]; } ;;
  libtorrent)
    ip netns exec "$ns" /usr/bin/python3 "$lt_many" check "$dir/many/data" 127.0.0.1 7013 600 "${list[@]}" \
      >"$dir/many/log" 2>&1 &
    pid=$!
    ready() { grep -q "all seeding" "$dir/many/log"; } ;;
  esac
  if ! wait_for "$pid" ready; then
    echo "$who with $n torrents never seeded them all:" >&2; tail -5 "$dir/many/log" >&2
    stop "$pid"; echo "999 0 0 0"; return
  fi
  t1=$(now)
  sleep 2
  c0=$(cpu_of "$pid"); sleep "$rest_s"; c1=$(cpu_of "$pid")
  rss=$(rss_mb "$pid"); fds=$(fds_of "$pid")
  stop "$pid"
  echo "$t0 $t1 $c0 $c1 $rest_s $rss $fds" | awk '{printf "%.2f %.3f %.1f %d\n", $2 - $1, ($4 - $3) * 100 / $5, $6, $7}'
}

# --- 2 and 3. one seeder, several leechers ----------------------------------
# Samples process $1's open descriptors until it ends; the most, in $2.
watch_fds() {
  local most=0 now_fds
  while kill -0 "$1" 2>/dev/null; do
    now_fds=$(fds_of "$1"); [ "$now_fds" -gt "$most" ] && most=$now_fds
    sleep 0.1
  done
  echo "$most" >"$2"
}
# Prints "wall-s cpu-s rss-MB most-descriptors" of one download of torrent
# $2 into a fresh $dir/dl by client $1, and checks its data, $4 in both, against
# the seeder's directory $3.
leech_run() {
  local who=$1 torrent=$2 ref=$3 name=$4 pid rc=0
  rm -rf "$dir/dl"; mkdir -p "$dir/dl"
  case $who in
  ours | before) /usr/bin/time -f '%e %U %S %M' -o "$dir/time" ip netns exec "$ns" "$(bin_of "$who")" --dir "$dir/dl" --port 7021 \
    "$torrent" >"$dir/leech.log" 2>&1 & ;;
  aria2c) /usr/bin/time -f '%e %U %S %M' -o "$dir/time" ip netns exec "$ns" aria2c "${aria2_flags[@]}" \
    --dir="$dir/dl" --seed-time=0 --file-allocation=none --listen-port=7022 "$torrent" >"$dir/leech.log" 2>&1 & ;;
  libtorrent) /usr/bin/time -f '%e %U %S %M' -o "$dir/time" ip netns exec "$ns" /usr/bin/python3 "$lt_client" leech \
    "$torrent" "$dir/dl" 127.0.0.1 7023 600 >"$dir/leech.log" 2>&1 & ;;
  esac
  pid=$!
  sleep 0.2
  # The client itself, below /usr/bin/time.
  local child; child=$(pgrep -P "$pid" | head -1)
  watch_fds "${child:-$pid}" "$dir/fds" &
  local watcher=$!
  wait "$pid" || rc=$?
  wait "$watcher" 2>/dev/null || true
  if [ "$rc" != 0 ] || ! diff -rq "$dir/dl/$name" "$ref/$name" >/dev/null 2>&1; then
    echo "$who: download failed or differs (status $rc)" >&2; tail -3 "$dir/leech.log" >&2
    echo "999 0 0 0"; return
  fi
  echo "$(cat "$dir/time") $(cat "$dir/fds")" | awk '{printf "%.2f %.2f %.1f %d\n", $1, $2 + $3, $4 / 1024, $5}'
  # What a client left for the kernel to write is not the next one's cost.
  sync
}

# A pack of files of 10-200 KiB under $dir/pack/seed/pack.
has_part pack || pack_files=1
mkdir -p "$dir/pack/seed/pack"
python3 - "$dir/pack/seed/pack" "$pack_files" <<'EOF'
import os, random, sys
random.seed(7)
for i in range(int(sys.argv[2])):
    d = os.path.join(sys.argv[1], 'set%02d' % (i // 500))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'file%04d.bin' % i), 'wb') as f:
        f.write(os.urandom(random.randint(10, 200) * 1024))
EOF
mktorrent -l 20 -a http://127.0.0.1:6969/announce -o "$dir/pack.torrent" "$dir/pack/seed/pack" >/dev/null
pack_mb=$(du -sm "$dir/pack/seed/pack" | cut -f1)

big=0
need_kb=$((big_mib * 2 * 1024 + 2 * 1048576))
has_part big || big_mib=0
if [ "$big_mib" = 0 ]; then
  echo "no big download asked for" >&2
elif [ "$(df -k --output=avail "$dir" | tail -1)" -ge "$need_kb" ]; then
  big=1
  mkdir -p "$dir/big/seed"
  head -c $((big_mib * 1048576)) /dev/urandom >"$dir/big/seed/disc.bin"
  mktorrent -l 22 -a http://127.0.0.1:6969/announce -o "$dir/big.torrent" "$dir/big/seed/disc.bin" >/dev/null
else
  echo "not enough free disk for the $big_mib MiB download (need two copies and 2 GiB): skipped" >&2
fi

# The data just made goes to the disk now, not in the middle of a download.
sync
all_torrents=("$dir"/many/t/*.torrent "$dir/pack.torrent")
[ "$max_n" -gt 0 ] || all_torrents=("$dir/pack.torrent")
[ "$big" = 1 ] && all_torrents+=("$dir/big.torrent")
start_tracker "${all_torrents[@]}"
sleep 1

# --- run ----------------------------------------------------------------------
declare -A many
for n in $counts; do
  for who in "${ours_clients[@]}" aria2c libtorrent; do
    many[$who,$n]=$(many_run "$who" "$n")
    echo "$n torrents, $who: ${many[$who,$n]} (s to seeding, cpu % at rest, MB, descriptors)" >&2
  done
done

declare -A pack
if has_part pack; then
  start_seeder "$dir/pack/seed" "$dir/pack.torrent" 7031
  for who in "${ours_clients[@]}" libtorrent aria2c; do
    pack[$who]=$(leech_run "$who" "$dir/pack.torrent" "$dir/pack/seed" pack)
    echo "pack, $who: ${pack[$who]} (wall s, cpu s, MB, most descriptors)" >&2
  done
  stop "$seeder"

  # Ours seeding the pack it just fetched (its resume record vouches for the
  # files, none is written): from the signal to the end of the program.
  ip netns exec "$ns" "$ours_bin" --seed --dir "$dir/dl" --port 7032 "$dir/pack.torrent" >"$dir/close.log" 2>&1 &
  closer=$!
  wait_for "$closer" grep -q "torrents complete, seeding" "$dir/close.log" || true
  sleep 1
  close_fds=$(fds_of "$closer")
  t0=$(now); kill -TERM "$closer"; wait "$closer" 2>/dev/null || true; t1=$(now)
  close_s=$(echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}')
fi

if [ "$big" = 1 ]; then
  rm -rf "$dir/pack" "$dir/dl"
  start_seeder "$dir/big/seed" "$dir/big.torrent" 7041
  declare -A bigr
  for who in "${ours_clients[@]}" libtorrent; do
    bigr[$who]=$(leech_run "$who" "$dir/big.torrent" "$dir/big/seed" disc.bin)
    echo "big, $who: ${bigr[$who]} (wall s, cpu s, MB, most descriptors)" >&2
  done
  stop "$seeder"
fi

# --- table ---------------------------------------------------------------------
f() { echo "$1" | awk -v n="$2" '{print $n}'; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else printf "-" }'; }
if [ -n "$counts" ]; then
printf '\nN complete torrents of 1 MiB (256 KiB pieces): start to all seeding (each client checks the data), then %d s at rest\n' "$rest_s"
printf '%6s %-11s %10s %10s %8s %6s %14s %14s\n' N client "seeding s" "cpu %" "RSS MB" fds "s / aria2c" "cpu / aria2c"
for n in $counts; do
  for who in "${ours_clients[@]}" aria2c libtorrent; do
    r=${many[$who,$n]}; a=${many[aria2c,$n]}
    printf '%6s %-11s %10s %10s %8s %6s %14s %14s\n' "$n" "$who" "$(f "$r" 1)" "$(f "$r" 2)" "$(f "$r" 3)" \
      "$(f "$r" 4)" "$(ratio "$(f "$r" 1)" "$(f "$a" 1)")" "$(ratio "$(f "$r" 2)" "$(f "$a" 2)")"
  done
done
first=$(echo "$counts" | awk '{print $1}'); last=$(echo "$counts" | awk '{print $NF}')
printf 'growth %s -> %s torrents (x%s): ours time x%s, cpu x%s; aria2c time x%s, cpu x%s\n' "$first" "$last" \
  "$(ratio "$last" "$first")" \
  "$(ratio "$(f "${many[ours,$last]}" 1)" "$(f "${many[ours,$first]}" 1)")" \
  "$(ratio "$(f "${many[ours,$last]}" 2)" "$(f "${many[ours,$first]}" 2)")" \
  "$(ratio "$(f "${many[aria2c,$last]}" 1)" "$(f "${many[aria2c,$first]}" 1)")" \
  "$(ratio "$(f "${many[aria2c,$last]}" 2)" "$(f "${many[aria2c,$first]}" 2)")"
printf 'goals at %s: seeding within 1.5x aria2c, at rest at most aria2c'"'"'s cpu\n' "$last"
fi

if has_part pack; then
printf '\npack of %d files of 10-200 KiB (%d MiB) from one libtorrent seeder\n' "$pack_files" "$pack_mb"
printf '%-11s %8s %8s %8s %10s %12s\n' client "wall s" "cpu s" "RSS MB" "most fds" "s / libtorrent"
for who in "${ours_clients[@]}" libtorrent aria2c; do
  r=${pack[$who]}
  printf '%-11s %8s %8s %8s %10s %12s\n' "$who" "$(f "$r" 1)" "$(f "$r" 2)" "$(f "$r" 3)" "$(f "$r" 4)" \
    "$(ratio "$(f "$r" 1)" "$(f "${pack[libtorrent]}" 1)")"
done
printf 'ours seeding the pack: %s descriptors; closing it (signal to exit, no file written): %s s (goal: under 1 s)\n' \
  "$close_fds" "$close_s"
fi

if [ "$big" = 1 ]; then
  printf '\none file of %d MiB (4 MiB pieces) from one libtorrent seeder\n' "$big_mib"
  printf '%-11s %8s %8s %8s %10s\n' client "wall s" "cpu s" "RSS MB" "most fds"
  for who in "${ours_clients[@]}" libtorrent; do
    r=${bigr[$who]}
    printf '%-11s %8s %8s %8s %10s\n' "$who" "$(f "$r" 1)" "$(f "$r" 2)" "$(f "$r" 3)" "$(f "$r" 4)"
  done
  printf 'ratio ours / libtorrent: %s (goal: at most 1.05)\n' "$(ratio "$(f "${bigr[ours]}" 1)" "$(f "${bigr[libtorrent]}" 1)")"
fi
