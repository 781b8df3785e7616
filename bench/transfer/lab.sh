# Shared by the transfer benchmarks (sourced, from the top of the tree): a
# Release build of xfer_bench and ombrix-torrent, a network namespace that has
# only its loopback interface (inns runs a command in it), a scratch
# directory $dir, and the cleanup that stops every process in $pids and
# removes both. Needs root.
build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target xfer_bench ombrix-torrent >/dev/null
bench_bin=$(pwd)/$build/bench/transfer/xfer_bench
ours_bin=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent

ns=ombrix-xfer-bench-$$
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
inns() { ip netns exec "$ns" "$@"; }

aria2_flags=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false
  --disable-ipv6=true --summary-interval=0 --console-log-level=warn)

# The controller runs on a GUI event loop: a private virtual display for it
# (reached through its socket file, also from inside the namespace).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$dir/display")" NO_AT_BRIDGE=1 GDK_BACKEND=x11

# opentracker on 127.0.0.1:6969 that knows the torrents given.
start_tracker() {
  mkdir -p "$dir/tracker"
  for t in "$@"; do aria2c -S "$t" | awk '/Info Hash:/{print $3}'; done >"$dir/tracker/whitelist.txt"
  chmod 755 "$dir/tracker"; chmod 644 "$dir/tracker/whitelist.txt"
  inns opentracker -i 127.0.0.1 -p 6969 -P 6969 -d "$dir/tracker" -w whitelist.txt >/dev/null 2>&1 &
  pids+=($!)
}
