#!/usr/bin/env bash
# Time to finish beside one bad source: ombrix-torrent (Release) downloads
# SIZE MiB (256 KiB pieces) from a good source alone (the clean case), then
# with a bad source beside it, in the same run:
#   poisoning peer    bench/bt/poison_peer, which answers one request per
#                     connection with random bytes, chokes, and dials again
#                     at once under a new peer id, from an address of its own
#   corrupt web seed  nginx serving a stale copy of the file (every piece
#                     differs)
# beside an honest peer (an aria2c seeder) or a good web seed (nginx). On
# loopback, then with the sources on the far side of the delay line
# (bench/net/delay_line.cpp) at a round trip of 50 ms. Every download is
# compared byte for byte, and the table says what was blamed; "before" is
# what the engine did before a failed piece blamed only the senders of its
# bad blocks (measured on loopback). Needs root.
#   bench/bt/hostile_sources.sh [size-MiB] [runs]
#
# bench/bt/hostile_bench.sh sources this file with its lab running ($ns,
# inns, $dir, $build, aria2_flags, measured, median and its table's row
# CASE CLEAN HOSTILE [GOAL]); the loopback cases then add their rows there.
# Ports of its own: tracker 6979, nginx 8079, seeders 7481 and 7482, the
# leecher 7483.

hs_build() {
  cmake --build "$build" -j2 --target ombrix-torrent poison_peer >/dev/null
  hs_ours=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent
  hs_poisoner=$(pwd)/$build/bench/bt/poison_peer
}

# The data and a stale copy, nginx and opentracker, all in $ns.
hs_setup() {
  hs_size=$1
  hs_www=$dir/hs/www
  mkdir -p "$dir/seed" "$hs_www/good" "$hs_www/bad" "$dir/hs/nginx/tmp" "$dir/hs/tracker"
  if [ ! -f "$dir/seed/data.bin" ] || [ "$(stat -c %s "$dir/seed/data.bin")" != $((hs_size * 1048576)) ]; then
    head -c $((hs_size * 1048576)) /dev/urandom >"$dir/hs/data.bin"
  else
    ln -f "$dir/seed/data.bin" "$dir/hs/data.bin"
  fi
  ln -f "$dir/hs/data.bin" "$hs_www/good/data.bin"
  head -c $((hs_size * 1048576)) /dev/urandom >"$hs_www/bad/data.bin"
  cat "$dir/hs/data.bin" "$hs_www/bad/data.bin" >/dev/null # into the page cache
  : >"$dir/hs/tracker/whitelist.txt"
  chmod 755 "$dir/hs/tracker"
  hs_tracker_pid=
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
  server { listen 0.0.0.0:8079; root $hs_www; }
}
CONF
  ip netns exec "$ns" /usr/sbin/nginx -p "$dir/hs/nginx/" -c "$dir/hs/nginx/nginx.conf" &
  pids+=($!)
  for _ in $(seq 100); do inns curl -s -o /dev/null http://127.0.0.1:8079/ 2>/dev/null && break; sleep 0.05; done
}

# (Re)starts opentracker knowing every torrent made so far.
hs_tracker() {
  if [ -n "$hs_tracker_pid" ]; then kill "$hs_tracker_pid" 2>/dev/null || true; wait "$hs_tracker_pid" 2>/dev/null || true; fi
  chmod 644 "$dir/hs/tracker/whitelist.txt"
  ip netns exec "$ns" opentracker -i 0.0.0.0 -p 6979 -P 6979 -d "$dir/hs/tracker" -w whitelist.txt >/dev/null 2>&1 &
  hs_tracker_pid=$!
  pids+=($!)
  sleep 0.3
}

# The sources of one place: "lo" (everything on loopback in $ns, the
# poisoner on 127.0.0.2) or "far" (the sources on the far side of the link,
# the leecher in $near, the poisoner on 198.18.0.3). Each place has torrents
# of its own (another info hash, so each swarm holds only its own seeder)
# and its own aria2c seeder.
hs_place() {
  hs_at=$1
  local src seed_port
  if [ "$hs_at" = lo ]; then
    src=127.0.0.1; hs_from=127.0.0.2; hs_victim=127.0.0.1; hs_leech_ns=$ns; seed_port=7481
  else
    src=$far_ip; hs_from=198.18.0.3; hs_victim=$near_ip; hs_leech_ns=$near; seed_port=7482
    ip -n "$ns" addr add 198.18.0.3/24 dev dl0 2>/dev/null || true
  fi
  local peers=http://$src:6979/announce dead=http://$src:1/announce
  local good=http://$src:8079/good/data.bin bad=http://$src:8079/bad/data.bin
  hs_torrent() { # name, then mktorrent's options
    local name=$1; shift
    mktorrent -l 18 -n data.bin -s "hostile-sources-$hs_at" "$@" -o "$dir/hs/${hs_at}_$name.torrent" \
      "$dir/hs/data.bin" >/dev/null
  }
  if [ ! -f "$dir/hs/${hs_at}_peer.torrent" ]; then
    hs_torrent peer -a "$peers"
    hs_torrent peer_bad -a "$peers" -w "$bad"
    hs_torrent web -a "$dead" -w "$good"
    hs_torrent web_bad -a "$dead" -w "$bad" -w "$good"
    aria2c -S "$dir/hs/${hs_at}_peer.torrent" | awk '/Info Hash:/{print $3}' >>"$dir/hs/tracker/whitelist.txt"
    hs_tracker
    mkdir -p "$dir/hs/seed_$hs_at"
    ln -f "$dir/hs/data.bin" "$dir/hs/seed_$hs_at/data.bin"
    ip netns exec "$ns" aria2c "${aria2_flags[@]}" --dir="$dir/hs/seed_$hs_at" --bt-seed-unverified=true \
      --seed-ratio=0.0 --listen-port=$seed_port "$dir/hs/${hs_at}_peer.torrent" >"$dir/hs/seeder_$hs_at.log" 2>&1 &
    pids+=($!)
    local q
    q=$(tail -1 "$dir/hs/tracker/whitelist.txt" | sed 's/../%&/g')
    for _ in $(seq 300); do
      inns curl -s "http://$src:6979/scrape?info_hash=$q" | grep -aq '8:completei1' && break
      sleep 0.1
    done
  fi
  hs_hash=$(aria2c -S "$dir/hs/${hs_at}_peer.torrent" | awk '/Info Hash:/{print $3}')
  hs_pieces=$(((hs_size * 1048576 + 262143) / 262144))
}

# One download of torrent $1 of the place, with the poisoner beside it when
# $2 is 1: prints "seconds|what was blamed".
hs_download() {
  local torrent=$1 poison=$2 poisoner= figures=
  if [ "$poison" = 1 ]; then
    # Not through inns: $! of a function run in the background is the
    # subshell, and the poisoner would outlive its row.
    ip netns exec "$ns" "$hs_poisoner" "$hs_hash" "$hs_pieces" "$hs_victim:7483" "$hs_from" 300 \
      >"$dir/hs/poisoner.out" 2>&1 &
    poisoner=$!
    pids+=($!)
  fi
  rm -rf "$dir/hs/dl"
  local t failed=
  if ! /usr/bin/time -f '%e' -o "$dir/hs/time" timeout 300 ip netns exec "$hs_leech_ns" "$hs_ours" --log \
    --dir "$dir/hs/dl" --port 7483 "$dir/hs/${hs_at}_$torrent.torrent" >"$dir/hs/ours.log" 2>&1; then
    failed="did not finish"
  elif ! cmp -s "$dir/hs/dl/data.bin" "$dir/hs/data.bin"; then
    failed="data differs"
  fi
  t=$(tail -1 "$dir/hs/time")
  [ -n "$failed" ] && t=999
  if [ -n "$poisoner" ]; then
    kill "$poisoner" 2>/dev/null || true
    wait "$poisoner" 2>/dev/null || true
    figures="; poisoner: $(sed 's/=/ /g; s/ \([a-z]\)/, \1/g' "$dir/hs/poisoner.out")"
  fi
  local blamed fails
  blamed=$(
    {
      grep -o 'Banned [0-9.]*' "$dir/hs/ours.log" | sed 's/^Banned /banned /'
      grep -o 'Web seed [^ ]* dropped for this session' "$dir/hs/ours.log" |
        sed 's|.*/\([a-z]*\)/data.bin.*|dropped the \1 web seed|'
    } | sort -u | paste -sd, -
  )
  fails=$(grep -o '[0-9]* hash fails' "$dir/hs/ours.log" | tail -1 | cut -d" " -f1)
  echo "$t|${failed:+$failed; }${blamed:-nothing blamed}; ${fails:-0} failed pieces$figures"
}

# The four cases at the place, RUNS downloads each way (medians); each adds
# a row "PREFIX case" through row.
hs_rows() {
  local prefix=$1 runs=$2
  hs_case() { # label, clean torrent, hostile torrent, poisoner, before
    local label=$1 clean=$2 hostile=$3 poison=$4 before=$5 c=() h=() what=
    for _ in $(seq "$runs"); do
      c+=("$(hs_download "$clean" 0 | cut -d"|" -f1)")
      local out
      out=$(hs_download "$hostile" "$poison")
      h+=("${out%%|*}")
      what=${out#*|}
      echo "$prefix$label: clean ${c[-1]} s, beside it ${h[-1]} s ($what)" >&2
    done
    row "$prefix$label" "$(printf '%s\n' "${c[@]}" | median) s" \
      "$(printf '%s\n' "${h[@]}" | median) s: $what" "finishes, only the bad source blamed (before: $before)"
  }
  hs_case "poisoning peer beside an honest peer" peer peer 1 "honest peer banned after 33 s; 32/64 pieces"
  hs_case "poisoning peer beside a good web seed" web web 1 "web seed dropped after 9 s; 24/64 pieces"
  hs_case "corrupt web seed beside an honest peer" peer peer_bad 0 "honest peer banned; 0/8 pieces"
  hs_case "corrupt web seed beside a good web seed" web web_bad 0 "both dropped in 5 of 6 runs; 0/161 pieces"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/../.."
  build=${BENCH_BUILD:-build/bench-release}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target delay_line >/dev/null
  hs_build
  delay_line_bin=$(pwd)/$build/bench/net/delay_line
  source bench/netns_lab.sh
  source bench/latency_lab.sh
  runs=${2:-1}
  table=()
  row() { table+=("$(printf '%-50s  %7s  %-100s  %s' "$1" "$2" "$3" "${4:-}")"); }
  hs_setup "${1:-40}"
  hs_place lo
  hs_rows "loopback: " "$runs"
  set_link 50 0
  hs_place far
  hs_rows "50 ms: " "$runs"
  stop_link
  printf '\nombrix-torrent, %s MiB in 256 KiB pieces, time to finish (median of %s; 999: did not finish); %s\n' \
    "$hs_size" "$runs" "$(uptime | sed 's/.*load/load/')"
  printf '%-50s  %7s  %-100s  %s\n' "case" "clean" "beside the bad source: what was blamed" "goal"
  printf '%s\n' "${table[@]}"
else
  # Sourced by bench/bt/hostile_bench.sh: its lab is one namespace, so the
  # loopback cases only.
  hs_build
  hs_setup "$size"
  hs_place lo
  hs_rows "" 1
fi
