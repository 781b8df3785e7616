# Shared by the benchmarks that measure transfers at internet round trips
# (sourced, from the top of the tree, after bench/netns_lab.sh): a second
# namespace, $near (innear runs a command in it), joined to the first, $ns,
# by the delay line (bench/net/delay_line.cpp), whose binary is
# $delay_line_bin. The far side is 198.18.0.1, the near side 198.18.0.2
# (the benchmarking range, routed nowhere but between the two). set_link
# RTT_MS [LOSS_PERCENT] (re)starts the line; sockets bound to all addresses
# live on across a restart. Needs root.
near=$ns-near
far_ip=198.18.0.1
near_ip=198.18.0.2
link_pid=
ip netns add "$near"
ip netns exec "$near" ip link set lo up
innear() { ip netns exec "$near" "$@"; }

stop_link() {
  if [ -n "$link_pid" ]; then
    kill "$link_pid" 2>/dev/null || true
    wait "$link_pid" 2>/dev/null || true
    link_pid=
  fi
  # Its devices go with it, not always at once.
  for _ in $(seq 100); do
    ip -n "$ns" link show dl0 >/dev/null 2>&1 || ip -n "$near" link show dl0 >/dev/null 2>&1 || break
    sleep 0.05
  done
}

latency_cleanup() {
  stop_link
  for p in $(ip netns pids "$near" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  ip netns del "$near" 2>/dev/null || true
  cleanup
}
trap latency_cleanup EXIT

set_link() {
  stop_link
  "$delay_line_bin" "$ns" "$near" "$1" "${2:-0}" >"$dir/link.out" 2>>"$dir/link.log" &
  link_pid=$!
  for _ in $(seq 400); do grep -q ready "$dir/link.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$dir/link.out" || { echo "delay line did not start:" >&2; cat "$dir/link.log" >&2; exit 1; }
  ip -n "$ns" addr add "$far_ip/24" dev dl0
  ip -n "$ns" link set dl0 mtu 9000 up
  ip -n "$near" addr add "$near_ip/24" dev dl0
  ip -n "$near" link set dl0 mtu 9000 up
}
