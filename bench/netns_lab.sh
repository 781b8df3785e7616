# Shared by the benchmarks that run real clients (sourced, from the top of
# the tree): a network namespace that has only its loopback interface (inns
# runs a command in it), a scratch directory $dir, the cleanup that stops
# every process in $pids and removes both, aria2c's flags for a closed
# swarm, start_tracker, start_random_swarm, timed and median. Needs root.
ns=ombrix-bench-$$
dir=$(mktemp -d)
pids=()
cleanup() {
  # "inns cmd &" records the subshell that runs inns, not cmd itself, so
  # whatever still runs inside the namespace is stopped too (and waited for,
  # a bounded while) before the namespace goes.
  local inside
  inside=$(ip netns pids "$ns" 2>/dev/null || true)
  for p in "${pids[@]}" $inside; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do
    [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
    sleep 0.1
  done
  for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
inns() { ip netns exec "$ns" "$@"; }

aria2_flags=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false
  --disable-ipv6=true --summary-interval=0 --console-log-level=warn)

# opentracker on 127.0.0.1:6969 that knows the torrents given.
start_tracker() {
  mkdir -p "$dir/tracker"
  for t in "$@"; do aria2c -S "$t" | awk '/Info Hash:/{print $3}'; done >"$dir/tracker/whitelist.txt"
  chmod 755 "$dir/tracker"; chmod 644 "$dir/tracker/whitelist.txt"
  inns opentracker -i 127.0.0.1 -p 6969 -P 6969 -d "$dir/tracker" -w whitelist.txt >/dev/null 2>&1 &
  pids+=($!)
}

# $1 MiB of random data in $dir/seed/data.bin, its torrent $dir/t.torrent
# (1 MiB pieces), the tracker, and one aria2c seeder on port 7001.
start_random_swarm() {
  mkdir -p "$dir/seed"
  head -c $(($1 * 1048576)) /dev/urandom >"$dir/seed/data.bin"
  mktorrent -l 20 -a http://127.0.0.1:6969/announce -o "$dir/t.torrent" "$dir/seed/data.bin" >/dev/null
  cat "$dir/seed/data.bin" >/dev/null # into the page cache
  start_tracker "$dir/t.torrent"
  inns aria2c "${aria2_flags[@]}" --dir="$dir/seed" --bt-seed-unverified=true --seed-ratio=0.0 \
    --listen-port=7001 "$dir/t.torrent" >"$dir/seeder.log" 2>&1 &
  pids+=($!)
  sleep 2
}

# One download into a fresh $dir/dl: prints "wall user+sys max-resident" in
# seconds, seconds and MB, and compares the data with the seeder's
# afterwards. A download that fails or differs is reported and fails the
# call, unless keep_going=1, which prints "999 0 0" for it instead.
measured() {
  local name=$1; shift
  rm -rf "$dir/dl"; mkdir -p "$dir/dl"
  local failed=
  if ! /usr/bin/time -f '%e %U %S %M' -o "$dir/time" "$@" >"$dir/$name.log" 2>&1; then
    echo "$name failed:" >&2; tail -5 "$dir/$name.log" >&2; failed=1
  elif ! cmp -s "$dir/dl/data.bin" "$dir/seed/data.bin"; then
    echo "$name: data differs" >&2; failed=1
  fi
  if [ -n "$failed" ]; then
    [ "${keep_going:-0}" = 1 ] && { echo "999 0 0"; return 0; }
    return 1
  fi
  awk '{printf "%.2f %.2f %.1f\n", $1, $2 + $3, $4 / 1024}' "$dir/time"
}
# "wall user+sys" of one download, as measured.
timed() { measured "$@" | cut -d" " -f1,2; }

median() { sort -n | awk '{v[NR]=$0} END {print v[int((NR+1)/2)]}'; }
