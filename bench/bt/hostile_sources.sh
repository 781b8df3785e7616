#!/usr/bin/env bash
# Time to finish beside one bad source: ombrix-torrent (Release) downloads
# SIZE MiB (256 KiB pieces) from a good source alone (the clean case), then
# with a bad source beside it, in the same run:
#   poisoning peer    bench/bt/poison_peer, which answers one request per
#                     connection with random bytes, chokes, and dials again
#                     at once under a new peer id
#   corrupt web seed  nginx serving a stale copy of the file (every piece
#                     differs)
# beside an honest peer (an aria2c seeder) or a good web seed (nginx). The
# sources sit on the far side of the delay line (bench/net/delay_line.cpp),
# at round trips of 0 and 50 ms; the leecher on the near side. Every
# download is compared byte for byte, and the table says what was blamed.
# The "before" column is what the engine did before a failed piece blamed
# only the sources of its bad blocks (measured on loopback). Needs root.
#   bench/bt/hostile_sources.sh [size-MiB] [runs]
#
# For bench/bt/hostile_bench.sh, which sources this file: after
# bench/netns_lab.sh and bench/latency_lab.sh, with $build a Release build
# directory, hostile_sources_build, then hostile_sources_setup SIZE, then
# hostile_sources_table RUNS prints the table.

hostile_sources_build() {
  cmake --build "$build" -j2 --target ombrix-torrent poison_peer delay_line >/dev/null
  hs_ours=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent
  hs_poisoner=$(pwd)/$build/bench/bt/poison_peer
}

# The data, a stale copy, nginx (port 8080) and opentracker (6969) on the far
# side, and one torrent per set of sources; all share one info hash (the
# trackers and web seeds are outside the info dictionary).
hostile_sources_setup() {
  hs_size=$1
  local www=$dir/hs/www
  mkdir -p "$dir/seed" "$www/good" "$www/bad" "$dir/hs/nginx/tmp" "$dir/hs/tracker"
  head -c $((hs_size * 1048576)) /dev/urandom >"$dir/seed/data.bin"
  ln -f "$dir/seed/data.bin" "$www/good/data.bin"
  head -c $((hs_size * 1048576)) /dev/urandom >"$www/bad/data.bin"
  cat "$dir/seed/data.bin" "$www/bad/data.bin" >/dev/null # into the page cache
  local peer_tracker=http://$far_ip:6969/announce dead_tracker=http://$far_ip:1/announce
  local good=http://$far_ip:8080/good/data.bin bad=http://$far_ip:8080/bad/data.bin
  hs_torrent() { # name, then mktorrent's options
    local name=$1; shift
    mktorrent -l 18 -n data.bin "$@" -o "$dir/hs/$name.torrent" "$dir/seed/data.bin" >/dev/null
  }
  hs_torrent peer -a "$peer_tracker"
  hs_torrent peer_bad -a "$peer_tracker" -w "$bad"
  hs_torrent web -a "$dead_tracker" -w "$good"
  hs_torrent web_bad -a "$dead_tracker" -w "$bad" -w "$good"
  hs_hash=$(aria2c -S "$dir/hs/peer.torrent" | awk '/Info Hash:/{print $3}')
  hs_pieces=$(((hs_size * 1048576 + 262143) / 262144))

  echo "$hs_hash" >"$dir/hs/tracker/whitelist.txt"
  chmod 755 "$dir/hs/tracker"; chmod 644 "$dir/hs/tracker/whitelist.txt"
  inns opentracker -i 0.0.0.0 -p 6969 -P 6969 -d "$dir/hs/tracker" -w whitelist.txt >/dev/null 2>&1 &
  pids+=($!)
  local user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root root;"
  cat >"$dir/hs/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/hs/nginx/nginx.pid;
error_log $dir/hs/nginx/error.log;
$user_line
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $dir/hs/nginx/tmp;
  sendfile on;
  server { listen 0.0.0.0:8080; root $www; }
}
CONF
  inns /usr/sbin/nginx -p "$dir/hs/nginx/" -c "$dir/hs/nginx/nginx.conf" &
  pids+=($!)
  for _ in $(seq 100); do inns curl -s -o /dev/null http://127.0.0.1:8080/ 2>/dev/null && break; sleep 0.05; done
  hs_seeder=
}

# The link at $1 ms, the poisoner's own address (198.18.0.3) on the far side,
# and the honest aria2c seeder, started once (after the first link is up, so
# its first announce reaches the tracker).
hs_link() {
  set_link "$1" 0
  ip -n "$ns" addr add 198.18.0.3/24 dev dl0
  if [ -z "$hs_seeder" ]; then
    inns aria2c "${aria2_flags[@]}" --dir="$dir/seed" --bt-seed-unverified=true --seed-ratio=0.0 \
      --listen-port=7001 "$dir/hs/peer.torrent" >"$dir/hs/seeder.log" 2>&1 &
    pids+=($!)
    hs_seeder=$!
    local q
    q=$(echo "$hs_hash" | sed 's/../%&/g')
    for _ in $(seq 300); do
      inns curl -s "http://$far_ip:6969/scrape?info_hash=$q" | grep -aq '8:completei1' && break
      sleep 0.1
    done
  fi
}

# One download of torrent $1, with the poisoner beside it when $2 is 1:
# prints "seconds|what was blamed".
hs_download() {
  local torrent=$1 poison=$2 poisoner= figures=
  if [ "$poison" = 1 ]; then
    # Not through inns: $! of a function run in the background is the
    # subshell, and the poisoner would outlive its row.
    ip netns exec "$ns" "$hs_poisoner" "$hs_hash" "$hs_pieces" "$near_ip:7101" 198.18.0.3 300 \
      >"$dir/hs/poisoner.out" 2>&1 &
    poisoner=$!
    pids+=($!)
  fi
  local t
  t=$(keep_going=1 measured hs_ours timeout 300 ip netns exec "$near" "$hs_ours" --log --dir "$dir/dl" --port 7101 \
    "$dir/hs/$torrent.torrent" | cut -d" " -f1)
  if [ -n "$poisoner" ]; then
    kill "$poisoner" 2>/dev/null || true
    wait "$poisoner" 2>/dev/null || true
    figures="; poisoner: $(sed 's/=/ /g; s/ \([a-z]\)/, \1/g' "$dir/hs/poisoner.out")"
  fi
  local log=$dir/hs_ours.log blamed
  blamed=$(
    {
      grep -o 'Banned [0-9.]*' "$log" | sed 's/Banned //; s/^/banned /'
      grep -o 'Web seed [^ ]* dropped for this session' "$log" | sed 's|.*/\([a-z]*\)/data.bin.*|dropped the \1 web seed|'
    } | sort -u | paste -sd, -
  )
  local fails
  fails=$(grep -o '[0-9]* hash fails' "$log" | tail -1 | cut -d" " -f1)
  echo "$t|${blamed:-nothing blamed}; ${fails:-0} failed pieces$figures"
}

hostile_sources_table() {
  local runs=${1:-1} rows=()
  hs_row() { # label, clean torrent, hostile torrent, poisoner, before
    local label=$1 clean=$2 hostile=$3 poison=$4 before=$5 c=() h=() what=
    for _ in $(seq "$runs"); do
      c+=("$(hs_download "$clean" 0 | cut -d"|" -f1)")
      local out
      out=$(hs_download "$hostile" "$poison")
      h+=("${out%%|*}")
      what=${out#*|}
      echo "$rtt ms, $label: clean ${c[-1]} s, beside it ${h[-1]} s ($what)" >&2
    done
    rows+=("$(printf '%-6s %-42s %8s %8s  %-52s %s' "$rtt ms" "$label" "$(printf '%s\n' "${c[@]}" | median)" \
      "$(printf '%s\n' "${h[@]}" | median)" "$before" "$what")")
  }
  for rtt in 0 50; do
    hs_link "$rtt"
    hs_row "poisoning peer beside an honest peer" peer peer 1 "honest peer banned after 33 s; 32/64 pieces"
    hs_row "poisoning peer beside a good web seed" web web 1 "web seed dropped after 9 s; 24/64 pieces"
    hs_row "corrupt web seed beside an honest peer" peer peer_bad 0 "honest peer banned; 0/8 pieces"
    hs_row "corrupt web seed beside a good web seed" web web_bad 0 "both dropped in 5 of 6 runs; 0/161"
  done
  stop_link
  echo
  echo "ombrix-torrent, $hs_size MiB in 256 KiB pieces, time to finish (s, median of $runs; 999: did not finish)"
  printf '%-6s %-42s %8s %8s  %-52s %s\n' "rtt" "bad source beside the good one" "clean" "beside" "before (loopback)" \
    "now: what was blamed"
  printf '%s\n' "${rows[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/../.."
  build=${BENCH_BUILD:-build/bench-release}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
  hostile_sources_build
  delay_line_bin=$(pwd)/$build/bench/net/delay_line
  source bench/netns_lab.sh
  source bench/latency_lab.sh
  hostile_sources_setup "${1:-40}"
  hostile_sources_table "${2:-1}"
fi
