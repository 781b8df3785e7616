# Shared by the transfer benchmarks (sourced, from the top of the tree): a
# Release build of xfer_bench and ombrix-torrent, the closed lab of
# bench/netns_lab.sh, and a private virtual display. Needs root.
build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target xfer_bench ombrix-torrent >/dev/null
bench_bin=$(pwd)/$build/bench/transfer/xfer_bench
ours_bin=$(pwd)/$build/tools/ombrix-torrent/ombrix-torrent

source bench/netns_lab.sh

# The controller runs on a GUI event loop: a private virtual display for it
# (reached through its socket file, also from inside the namespace).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$dir/display")" NO_AT_BRIDGE=1 GDK_BACKEND=x11
