#!/usr/bin/env bash
# The engine under limits and hostile peers, each case beside the clean one
# in the same run, all inside a network namespace of its own (Needs root):
#   limited  CPU of a download and of an upload held at 200,000 B/s by our own
#            limit, through ombrix-torrent, ombrix-torrent --gui-cadence (the
#            loader's pump) and the loader's transfer controller (xfer_bench,
#            its GUI timer under Xvfb); beside the same transfer held to that
#            rate by the other side while ours runs unlimited, and beside
#            aria2c limiting itself
#   crowd    a libtorrent leecher's time from our seed (median of three)
#            beside 100 connections from another address that send half a
#            handshake and dial again as each is closed; the seed's CPU under
#            that churn alone
#   cancels  the same beside a leecher that queues 8,000 requests, never
#            reads, streams cancels that match nothing and connects again
#            whenever it is dropped (the seed's CPU then goes mostly to
#            serving each new connection's requests as far as its socket
#            takes them, as for any leecher that leaves and comes back)
# Rates are the bytes the receiving side's connections took in the window.
#
# bench/bt/hostile_sources.sh, when present, is sourced after these cases,
# with the lab running: it may use $ns and inns, $dir, $ours_bin, $bench_bin,
# aria2_flags, lt_leech and lt_median (a libtorrent leecher of a torrent that a
# seed on port 7300 serves), track (adds torrents to the tracker), cpu_of and
# cpu_percent, and adds its lines to the table with
#   row CASE CLEAN HOSTILE [GOAL]
#
#   bench/bt/hostile_bench.sh [seconds] [size-MiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
size=${2:-128}
limit=200000

source bench/transfer/lab.sh
lt_script=$(pwd)/tests/bt/lt_client.py
peers_script=$(pwd)/bench/bt/hostile_peers.py

table=()
row() { table+=("$(printf '%-44s  %-30s  %-34s  %s' "$1" "$2" "$3" "${4:-}")"); }

# CPU seconds (user + system) of a process so far, and the share of a core
# between two readings over $seconds.
cpu_of() { awk '{printf "%.2f\n", ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }
cpu_percent() { echo "$1 $2 $seconds" | awk '{printf "%.1f", ($2 - $1) * 100 / $3}'; }
# Bytes received so far by the connections of the client that listens on
# port $1, with the peer that listens on port $2 (whichever side dialled).
received() {
  inns ss -tinH state established "( sport = :$1 or dport = :$2 )" | grep -o 'bytes_received:[0-9]*' |
    cut -d: -f2 | awk '{s += $1} END {print s + 0}'
}
kbps() { echo "$1 $2 $seconds" | awk '{printf "%.0f", ($2 - $1) / $3 / 1000}'; }

# The data and its torrents: one per role (the source string is part of the
# info hash), so every swarm holds only the peers of one case; pieces of
# 256 KiB.
mkdir -p "$dir/seed"
head -c $((size * 1048576)) /dev/urandom >"$dir/seed/data.bin"
cat "$dir/seed/data.bin" >/dev/null # into the page cache
tracked=()
track() { # adds torrents to the tracker, restarting it
  tracked+=("$@")
  if [ -n "${tracker_pid:-}" ]; then kill "$tracker_pid" 2>/dev/null || true; wait "$tracker_pid" 2>/dev/null || true; fi
  start_tracker "${tracked[@]}"
  tracker_pid=${pids[-1]}
  sleep 0.5
}
roles=()
for t in down down-clean up up-clean crowd cancels; do
  mktorrent -l 18 -s "$t" -a http://127.0.0.1:6969/announce -o "$dir/$t.torrent" "$dir/seed/data.bin" >/dev/null
  roles+=("$dir/$t.torrent")
done
track "${roles[@]}"

# Starts a command in the namespace (its pid in $started), lets it settle
# for `warm` seconds, measures it for $seconds: "cpu% rate-kB/s", the rate
# from what arrives under `watch`.
# (ip netns exec runs the command in its own process, so $! is its pid; a
# shell function run with & would give the subshell's.)
started=
runs=0
background() {
  runs=$((runs + 1))
  ip netns exec "$ns" "$@" >"$dir/run$runs.log" 2>&1 &
  started=$!; pids+=("$started")
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
alive() { # pid: fails, showing the log, when the process has ended
  kill -0 "$1" 2>/dev/null && return 0
  echo "the process measured ended early; its log:" >&2; tail -5 "$dir/run$runs.log" >&2; return 1
}
measure() { # pid warm receiver's-port sender's-port
  sleep "$2"
  alive "$1" || { echo "0 0"; return; }
  local c0 r0 c1 r1
  c0=$(cpu_of "$1"); r0=$(received "$3" "$4")
  sleep "$seconds"
  c1=$(cpu_of "$1"); r1=$(received "$3" "$4")
  echo "$(cpu_percent "$c0" "$c1") $(kbps "$r0" "$r1")"
}
shown() { echo "$1" | awk '{printf "%s %% of a core, %s kB/s", $1, $2}'; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }

# --- Held at 200,000 B/s -----------------------------------------------------
# Downloads: aria2c seeds `down` unlimited and `down-clean` at the limit.
mkdir -p "$dir/s1" "$dir/s2"; ln -f "$dir/seed/data.bin" "$dir/s1/data.bin"; ln -f "$dir/seed/data.bin" "$dir/s2/data.bin"
background aria2c "${aria2_flags[@]}" --dir="$dir/s1" --bt-seed-unverified=true --seed-ratio=0.0 \
  --listen-port=7001 "$dir/down.torrent"
down_seed=$started
background aria2c "${aria2_flags[@]}" --dir="$dir/s2" --bt-seed-unverified=true --seed-ratio=0.0 \
  --max-overall-upload-limit=$limit --listen-port=7002 "$dir/down-clean.torrent"
down_clean_seed=$started
sleep 2
download_row() { # label, the leecher's port, then its command with LIMIT and TORRENT where they go
  local label=$1 port=$2; shift 2
  local held clean cmd
  fresh "$dir/dl"
  cmd=("${@//LIMIT/$limit}"); cmd=("${cmd[@]//TORRENT/$dir/down.torrent}")
  background "${cmd[@]}"; held=$(measure "$started" 5 "$port" 7001); stop "$started"
  fresh "$dir/dl"
  cmd=("${@//LIMIT/0}"); cmd=("${cmd[@]//TORRENT/$dir/down-clean.torrent}")
  background "${cmd[@]}"; clean=$(measure "$started" 5 "$port" 7002); stop "$started"
  echo "download, $label: ours limited $held, the seeder limiting $clean" >&2
  row "download at 200 kB/s, $label" "$(shown "$clean")" "$(shown "$held")" "at most 5 %"
}
# (The controller listens on the first free port from 6881.)
download_row "ombrix-torrent" 7101 "$ours_bin" --dir "$dir/dl" --port 7101 --down-limit LIMIT TORRENT
download_row "--gui-cadence" 7101 "$ours_bin" --gui-cadence --dir "$dir/dl" --port 7101 --down-limit LIMIT TORRENT
download_row "loader controller" 6881 "$bench_bin" --down-limit LIMIT download 600 "TORRENT:$dir/dl"
fresh "$dir/dl"
background aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 --file-allocation=none \
  --max-download-limit=$limit --listen-port=7103 "$dir/down.torrent"
aria=$(measure "$started" 5 7103 7001); stop "$started"
row "download at 200 kB/s, aria2c limiting itself" "" "$(shown "$aria")"
stop "$down_seed"; stop "$down_clean_seed"

# Uploads: an aria2c leecher of `up` unlimited, of `up-clean` limited to the
# rate. It starts first, so our seed finds it at its first announce and
# dials it (aria2c dials with an encrypted handshake first and tries a plain
# one only 20 s or more later).
upload_row() { # label, the seeder's port, then its command with LIMIT and TORRENT where they go
  local label=$1 port=$2; shift 2
  local held clean cmd leecher
  for run in held clean; do
    fresh "$dir/dl"
    local t=up lim=$limit aria_lim=0
    # Clean: a limit far above the rate (0 would be the automatic limit).
    [ "$run" = clean ] && { t=up-clean; lim=1000000000; aria_lim=$limit; }
    background aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 --file-allocation=none \
      --max-download-limit=$aria_lim --listen-port=7104 "$dir/$t.torrent"
    leecher=$started
    sleep 2
    cmd=("${@//LIMIT/$lim}"); cmd=("${cmd[@]//TORRENT/$dir/$t.torrent}")
    background "${cmd[@]}"
    local m; m=$(measure "$started" 8 7104 "$port")
    stop "$started"; stop "$leecher"
    if [ "$run" = held ]; then held=$m; else clean=$m; fi
  done
  echo "upload, $label: ours limited $held, the leecher limiting $clean" >&2
  row "upload at 200 kB/s, $label" "$(shown "$clean")" "$(shown "$held")" "at most 5 %"
}
upload_row "ombrix-torrent" 7201 "$ours_bin" --seed --dir "$dir/seed" --port 7201 --up-limit LIMIT TORRENT
upload_row "--gui-cadence" 7201 "$ours_bin" --seed --gui-cadence --dir "$dir/seed" --port 7201 --up-limit LIMIT TORRENT
upload_row "loader controller" 6881 "$bench_bin" --up-limit LIMIT seed 3600 "TORRENT:$dir/seed"
fresh "$dir/dl"
background aria2c "${aria2_flags[@]}" --dir="$dir/dl" --seed-time=0 --file-allocation=none --listen-port=7104 \
  "$dir/up.torrent"
leecher=$started
sleep 2
background aria2c "${aria2_flags[@]}" --dir="$dir/s1" --bt-seed-unverified=true --seed-ratio=0.0 \
  --max-overall-upload-limit=$limit --listen-port=7202 "$dir/up.torrent"
aria=$(measure "$started" 8 7104 7202); stop "$started"; stop "$leecher"
row "upload at 200 kB/s, aria2c limiting itself" "" "$(shown "$aria")"

# --- Hostile callers -----------------------------------------------------------
# "wall-s" of a libtorrent leecher of a torrent that our seed serves; it
# dials us, so it comes in through the doors that the crowd crowds.
lt_leech() { # torrent
  fresh "$dir/dl"
  local t0 t1
  t0=$(date +%s.%N)
  if ! inns /usr/bin/python3 "$lt_script" leech "$1" "$dir/dl" 127.0.0.1 7301 300 >"$dir/lt.log" 2>&1 ||
    ! cmp -s "$dir/dl/data.bin" "$dir/seed/data.bin"; then
    echo "999"; return
  fi
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}'
}
seed_for() { # torrent: our seed of it, settled
  background "$ours_bin" --seed --dir "$dir/seed" --port 7300 "$1"
  sleep 3
}
# CPU share of a process over $seconds from now.
cpu_over() { local c0; c0=$(cpu_of "$1"); sleep "$seconds"; cpu_percent "$c0" "$(cpu_of "$1")"; }
mb=$(echo "$size" | awk '{print $1 * 1.048576}')
speed() { echo "$mb $1" | awk '{printf "%.2f s (%.0f MB/s)", $2, $1 / $2}'; }
leeches=3
# The median wall time of $leeches libtorrent downloads.
lt_median() { local times=(); for _ in $(seq "$leeches"); do times+=("$(lt_leech "$1")"); done; printf '%s\n' "${times[@]}" | median; }
hostile_case() { # torrent, label of the load, then the hostile peer's arguments
  local t=$1 what=$2; shift 2
  seed_for "$t"
  local seed=$started
  local rest clean_time busy hostile_time
  rest=$(cpu_over "$seed")
  clean_time=$(lt_median "$t")
  # Long enough for the CPU window and the downloads beside it.
  inns /usr/bin/python3 "$peers_script" "$@" $((seconds + 10 + 10 * leeches)) >"$dir/hostile.log" 2>&1 &
  local load=$!; pids+=("$load")
  sleep 3
  busy=$(cpu_over "$seed")
  hostile_time=$(lt_median "$t")
  wait "$load" 2>/dev/null || true
  stop "$seed"
  local said; said=$(cat "$dir/hostile.log")
  echo "$what: seed $busy % ($said), at rest $rest %; leecher $hostile_time s beside it, $clean_time s alone" \
    "(medians of $leeches)" >&2
  hostile_rows=("$(speed "$clean_time")" "$(speed "$hostile_time")" "$rest % of a core" "$busy % of a core ($said)")
}
hostile_case "$dir/crowd.torrent" "crowd" crowd "$dir/crowd.torrent" 127.0.0.1 7300 127.0.0.3 100
row "leecher beside 100 half handshakes" "${hostile_rows[0]}" "${hostile_rows[1]}" "about the same"
row "seed, accept-and-close churn from one address" "${hostile_rows[2]}" "${hostile_rows[3]}" "at most 10 %"
hostile_case "$dir/cancels.torrent" "cancel flood" cancels "$dir/cancels.torrent" 127.0.0.1 7300 8000
row "leecher beside a cancel flood" "${hostile_rows[0]}" "${hostile_rows[1]}" "about the same"
row "seed under the cancel flood" "${hostile_rows[2]}" "${hostile_rows[3]}"

if [ -f bench/bt/hostile_sources.sh ]; then
  source bench/bt/hostile_sources.sh
fi

printf '\n%s MiB of data; limits of %d B/s; CPU measured over %d s; uptime: %s\n' "$size" "$limit" "$seconds" \
  "$(uptime | sed 's/.*load/load/')"
printf '%-44s  %-30s  %-34s  %s\n' "case" "clean" "hostile or limited" "goal"
printf '%s\n' "${table[@]}"
