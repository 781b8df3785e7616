#!/usr/bin/env bash
# A download from a web seed alone against curl fetching the same file from
# the same nginx: the torrent's tracker is down and no peer has it, so every
# byte comes over HTTP range requests. On loopback inside a closed network
# namespace, then through the delay line (bench/net/delay_line.cpp) at a
# round trip of 50 ms, nginx on the far side. Medians of RUNS runs, every
# download compared byte for byte. Needs root.
#   bench/bt/webseed_bench.sh [size-MiB] [runs] [piece-log2]
set -euo pipefail
cd "$(dirname "$0")/../.."
size=${1:-256}
runs=${2:-3}
piece_log=${3:-20}

build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrix-torrent delay_line >/dev/null
ours_bin=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent
delay_line_bin=$(pwd)/$build/bench/net/delay_line
source bench/netns_lab.sh
source bench/latency_lab.sh

mkdir -p "$dir/www" "$dir/nginx/tmp" "$dir/seed"
head -c $((size * 1048576)) /dev/urandom >"$dir/www/data.bin"
ln "$dir/www/data.bin" "$dir/seed/data.bin"
cat "$dir/www/data.bin" >/dev/null # into the page cache
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root root;"
cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
$user_line
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $dir/nginx/tmp;
  sendfile on;
  server { listen 0.0.0.0:8080; root $dir/www; }
}
CONF
inns /usr/sbin/nginx -p "$dir/nginx/" -c "$dir/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do inns curl -s -o /dev/null http://127.0.0.1:8080/ 2>/dev/null && break; sleep 0.05; done

# Nothing listens on port 1: the tracker is down.
make_torrent() { # name, web seed base
  mktorrent -l "$piece_log" -a "$2:1/announce" -w "$2:8080/data.bin" -o "$dir/$1.torrent" \
    "$dir/seed/data.bin" >/dev/null
}
make_torrent local http://127.0.0.1
make_torrent far "http://$far_ip"

timed_get() { # name, network namespace, then the command
  local name=$1 netns=$2; shift 2
  rm -rf "$dir/dl"; mkdir -p "$dir/dl"
  /usr/bin/time -f '%e' -o "$dir/time" ip netns exec "$netns" "$@" >"$dir/$name.log" 2>&1 || {
    echo "$name failed:" >&2; tail -5 "$dir/$name.log" >&2; echo 999; return; }
  cmp -s "$dir/dl/data.bin" "$dir/www/data.bin" || { echo "$name: data differs" >&2; echo 999; return; }
  cat "$dir/time"
}
mb=$(echo "$size" | awk '{print $1*1.048576}')
rate() { echo "$mb $1" | awk '{printf "%.1f", $1/$2}'; }
table=()
worst=99
bench_case() { # label, network namespace, torrent, host
  local label=$1 runner=$2 t=$3 host=$4 o=() c=()
  for i in $(seq "$runs"); do
    o+=("$(timed_get ours "$runner" ${WRAP:-} "$ours_bin" --dir "$dir/dl" --port 7101 "$dir/$t.torrent")")
    c+=("$(timed_get curl "$runner" curl -s -f -o "$dir/dl/data.bin" "http://$host:8080/data.bin")")
    echo "$label run $i: ombrix-torrent ${o[-1]} s, curl ${c[-1]} s" >&2
  done
  local om cm
  om=$(printf '%s\n' "${o[@]}" | median)
  cm=$(printf '%s\n' "${c[@]}" | median)
  local ratio
  ratio=$(echo "$cm $om" | awk '{printf "%.2f", $1/$2}')
  worst=$(echo "$worst $ratio" | awk '{print ($2<$1)?$2:$1}')
  table+=("$(printf '%-10s %9s %8s %9s %8s %12s' "$label" "$om" "$(rate "$om")" "$cm" "$(rate "$cm")" "$ratio")")
}

bench_case loopback "$ns" local 127.0.0.1
set_link 50 0
bench_case "50 ms" "$near" far "$far_ip"

echo
echo "$size MiB from one web seed (nginx), 2^$piece_log-byte pieces, median of $runs runs"
printf '%-10s %9s %8s %9s %8s %12s\n' "link" "ours s" "MB/s" "curl s" "MB/s" "ours/curl"
printf '%s\n' "${table[@]}"
echo "worst speed against curl: $worst (goal 0.8)"
