#!/usr/bin/env bash
# Installs what is missing, builds the loader and starts it on the demo
# program directory that the build creates (its own home directory, so the
# user's ~/.ombrix is never touched), with the demo's services on loopback:
#   - the update server (nginx) with the signed update pointer file, the
#     control file and the .torrent mirrors, which also serves the games'
#     files as the web seed the .torrent files name;
#   - a BitTorrent tracker (opentracker) that knows only the demo torrents
#     (the .torrent files name another one first, where nothing listens);
#   - two seeders (ombrix-torrent --seed) with the files of every demo
#     torrent but Crypt of the Ember King's, which come from the web seed
#     alone;
#   - the web site's incoming-port test page (ombrix-porttest-page).
# Everything it starts stops when the loader ends; it stops nothing else. A
# second run reuses what the first one built and downloaded. One demo runs
# at a time: a second one, started while the first runs, says so and ends
# without touching the first one's build or services.
#   tools/demo.sh [LOADER ARGUMENTS...]
# OMBRIX_DEMO_BUILD_DIR names a build tree made beforehand (the tests' own,
# small one); without it the demo installs, configures and builds
# build/release itself.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${OMBRIX_DEMO_BUILD_DIR:-build/release}
mkdir -p "$build/demo-run"
run="$(cd "$build/demo-run" && pwd)"

# The lock lives as long as this script; the services it starts do not
# inherit it (each is started with descriptor 9 closed), so one that
# outlives a killed demo never blocks the next.
exec 9>>"$run/demo.lock"
if ! flock -n 9; then
  echo "demo: a demo is already running (process $(cat "$run/demo.pid" 2>/dev/null || echo "of unknown id"));" \
    "end it (File > Exit in its loader) before starting another" >&2
  exit 1
fi
echo $$ >"$run/demo.pid"

if [ -z "${OMBRIX_DEMO_BUILD_DIR:-}" ]; then
  tools/bootstrap.sh 9>&-
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF >/dev/null 9>&-
  # "all" makes the demo program directory; demo_media the demo swarm: the
  # games' files from fixed seeds (only those missing), their .torrent
  # files, and the control file that offers them.
  cmake --build "$build" -j2 --target all demo_media 9>&-
fi

# The demo program directory: the demo catalogue, pictures, a stand-in
# ./ombrix that shows the command line it receives, and a link to the loader
# (which works in the directory it is started from).
build="$(cd "$build" && pwd)"
demo="$build/demo"
swarm="$build/demo-swarm"
if [ ! -x "$demo/ombrixloader" ] || [ ! -f "$swarm/whitelist.txt" ]; then
  echo "demo: the build did not create $demo and $swarm" >&2
  exit 1
fi
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
tracker_port=$(setting OMBRIX_DEMO_TRACKER_PORT)
dead_tracker_port=$(setting OMBRIX_DEMO_DEAD_TRACKER_PORT)
update_port=$(setting OMBRIX_DEMO_UPDATE_PORT)

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
port_in_use() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"
}

# Each service runs in a process group of its own and is stopped by its pid;
# at the end only what this run started is stopped.
pids=()
server_dir="$run/update-server"
server_started=0
stop_services() {
  local pid i
  # Seeders first, while the tracker can still hear that they stop.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 50); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ $server_started = 1 ]; then
    tools/update-server/update-server.sh stop --dir "$server_dir" 9>&- || true
  fi
}
trap stop_services EXIT
start_service() { # LOG COMMAND...: starts it in the background
  local log="$1"
  shift
  setsid "$@" </dev/null >"$log" 2>&1 9>&- &
  pids=("$!" "${pids[@]}")
}

# The .torrent files name these ports: the tracker's, the update server's
# (their web seed), and one where nothing may listen.
for named in "$tracker_port OMBRIX_DEMO_TRACKER_PORT the demo tracker's" \
  "$update_port OMBRIX_DEMO_UPDATE_PORT the demo update server's" \
  "$dead_tracker_port OMBRIX_DEMO_DEAD_TRACKER_PORT the demo's absent tracker's"; do
  read -r port setting_name what <<<"$named"
  if port_in_use "$port"; then
    echo "demo: port $port ($what) is in use; stop what holds it or rebuild with" >&2
    echo "      -D$setting_name=<another port>" >&2
    exit 1
  fi
done

# The tracker. opentracker reads its whitelist inside the directory it
# changes root to, as nobody.
mkdir -p "$run/tracker"
cp "$swarm/whitelist.txt" "$run/tracker/whitelist.txt"
chmod 755 "$run/tracker"
chmod 644 "$run/tracker/whitelist.txt"
start_service "$run/tracker.log" /usr/bin/opentracker -i 127.0.0.1 -p "$tracker_port" -P "$tracker_port" \
  -d "$run/tracker" -w whitelist.txt
for _ in $(seq 50); do port_in_use "$tracker_port" && break; sleep 0.1; done

# Two seeders of every demo torrent but Crypt of the Ember King's disc and
# ROM set, whose only source is the web seed. The second seeder serves links
# to the same files from a directory of its own, so each keeps its own
# resume files.
torrent_tool="$build/tools/ombrix-torrent/ombrix-torrent"
seeded=()
for t in "$swarm"/torrents/*.torrent; do
  case "$(basename "$t")" in emberking.torrent | emberking_roms.torrent) ;; *) seeded+=("$t") ;; esac
done
rm -rf "$run/seeder2"
mkdir -p "$run/seeder2"
cp -al "$swarm/data/." "$run/seeder2/"
find "$run/seeder2" -name '*.pieces' -delete
start_service "$run/seeder1.log" "$torrent_tool" --seed --dir "$swarm/data" --port "$(free_port)" "${seeded[@]}"
start_service "$run/seeder2.log" "$torrent_tool" --seed --dir "$run/seeder2" --port "$(free_port)" "${seeded[@]}"

# The loader learns of the seeders from its first announce: wait until the
# tracker lists both for every seeded torrent (bounded; the seeders check
# their files first).
seeders_of() {
  local query
  query=$(sed 's/../%&/g' <<<"$1")
  curl -s --max-time 2 "http://127.0.0.1:$tracker_port/scrape?info_hash=$query" | grep -ao '8:completei[0-9]*' |
    head -n 1 | sed 's/.*i//'
}
echo "demo: waiting for the seeders to check their files and reach the tracker..."
for _ in $(seq 300); do
  listed=0
  while read -r hash; do
    [ "$(seeders_of "$hash")" = 2 ] && listed=$((listed + 1))
  done <"$swarm/whitelist.txt"
  ready=0
  [ "$listed" = "${#seeded[@]}" ] && ready=1 && break
  sleep 0.2
done
[ $ready = 1 ] || echo "demo: the seeders are not all listed yet (see $run/seeder*.log)" >&2

# The update server: the steering files signed with the demo key, the
# .torrent mirrors that the control file names, and the games' files.
server_started=1
base="$(tools/update-server/update-server.sh start --pack "$build/tools/ombrix-pack/ombrix-pack" \
  --key demo/keys/private_key.pem --src "$swarm/server" --dir "$server_dir" --port "$update_port" \
  --seeds "$swarm/data" 9>&-)"

# The web site's incoming-port test page (and its help page): the loader
# asks it once a run whether other players can reach its listening port.
start_service "$run/porttest-page.log" "$build/tools/porttest-page/ombrix-porttest-page" --allow-local
for _ in $(seq 50); do [ -s "$run/porttest-page.log" ] && break; sleep 0.1; done
web_host=$(head -n 1 "$run/porttest-page.log")

echo "demo: update server $base, tracker 127.0.0.1:$tracker_port, port-test page $web_host, logs in $run"
mkdir -p "$demo/home"
"$demo/ombrixloader" -homedir "$demo/home" -test_controlptr_url "$base/updates/controlptr.xml" \
  -test_key "$PWD/demo/keys/rsa_key.zip" -test_web_host "$web_host" "$@" 9>&-
