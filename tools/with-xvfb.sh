#!/usr/bin/env bash
# Runs a command on a private Xvfb display. Xvfb picks a free display number
# itself (-displayfd), so test binaries started in parallel never race for
# the same display, as "xvfb-run -a" can. Where it may (as root), the command
# runs in a network namespace of its own with only a loopback interface, so
# test programs running at the same time never meet on a loopback port (the
# loader's single-instance ports above all); the display is reached through
# its socket file, which the namespace does not hide.
#   tools/with-xvfb.sh COMMAND [ARG...]
set -u
tmp=$(mktemp -d)
# Xvfb writes the display number once it takes connections: reading it from
# a pipe waits exactly that long, however slow the start on a busy machine
# (and ends at once should Xvfb exit first). -noreset: by default the server
# resets whenever its last client leaves, and a client connecting during the
# reset (the next xdotool or xprop, a program a test starts) is turned away
# ("cannot open display", "Unable to initialize GTK+").
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
display=
read -r -t 300 display <"$tmp/display"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
export DISPLAY=":$display"
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up && exec "$@"' with-xvfb "$@"
else
  "$@"
fi
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$tmp"
exit $status
