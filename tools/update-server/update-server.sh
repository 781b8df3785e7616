#!/usr/bin/env bash
# A local update server: builds the tree the loader fetches from a directory
# of plain files and serves it with nginx on a loopback port.
#
#   update-server.sh build --pack OMBRIX_PACK --key PRIVATE.pem --src DIR --out DIR --base-url URL
#   update-server.sh start --pack OMBRIX_PACK --key PRIVATE.pem --src DIR --dir DIR [--port N]
#                          [--seeds DATA_DIR]
#   update-server.sh stop --dir DIR
#
# The source directory holds:
#   *.xml            steering files (controlptr.xml, control.xml ...), each
#                    signed into updates/NAME.pk3
#   archives/NAME/   the files of one update archive, zipped into
#                    updates/NAME.zip
#   files/           plain files served as they are (files/torrents/X.torrent
#                    at /torrents/X.torrent: the .torrent mirrors)
# In the XML files "@BASE_URL@" becomes the server's address and
# "@DIGEST:NAME@" the SHA512 and LENGTH elements of archive NAME, so the
# update pointer file always describes the archives served beside it.
#
# start builds the tree into DIR/www, writes DIR/nginx.conf, starts nginx in
# the background (its pid in DIR/nginx.pid) and prints the base URL; stop
# ends that nginx by its pid. With --seeds, the game files below DATA_DIR
# (laid out as a seeder keeps them) are served in place under /seeds/, with
# byte ranges, for the .torrent files that name the server as a web seed.
set -euo pipefail

die() { echo "update-server: $*" >&2; exit 1; }

pack="" key="" src="" out="" base="" dir="" port="" seeds=""
cmd="${1:-}"
[ -n "$cmd" ] || die "no command (build, start or stop)"
shift
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --pack) pack="$2" ;;
    --key) key="$2" ;;
    --src) src="$2" ;;
    --out) out="$2" ;;
    --base-url) base="$2" ;;
    --dir) dir="$2" ;;
    --port) port="$2" ;;
    --seeds) seeds="$2" ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done

build_tree() {
  [ -x "$pack" ] || die "ombrix-pack not found: $pack"
  [ -r "$key" ] || die "private key not readable: $key"
  [ -d "$src" ] || die "source directory not found: $src"
  [ -n "$out" ] && [ -n "$base" ] || die "build needs --out and --base-url"
  rm -rf "$out"
  mkdir -p "$out/updates"
  local work
  work="$(mktemp -d)"
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN

  # Archives first: the steering files carry their digests.
  local sed_args=(-e "s|@BASE_URL@|$base|g")
  if [ -d "$src/archives" ]; then
    local archive name lines
    for archive in "$src"/archives/*/; do
      [ -d "$archive" ] || continue
      name="$(basename "$archive")"
      zip_dir "$archive" "$out/updates/$name.zip"
      lines="$("$pack" digest "$out/updates/$name.zip" | tr '\n' ' ')"
      sed_args+=(-e "s|@DIGEST:$name@|$lines|g")
    done
  fi

  local file name
  for file in "$src"/*.xml; do
    [ -f "$file" ] || continue
    name="$(basename "$file")"
    sed "${sed_args[@]}" "$file" > "$work/$name"
    if grep -q '@[A-Z_]*[:A-Za-z0-9_.-]*@' "$work/$name"; then
      die "$name names something unknown: $(grep -o '@[A-Z_]*[:A-Za-z0-9_.-]*@' "$work/$name" | head -1)"
    fi
    "$pack" pack --key "$key" "$work/$name" --out "$out/updates/$name.pk3" > /dev/null
  done

  if [ -d "$src/files" ]; then
    cp -R "$src/files/." "$out/"
  fi
}

# A zip of everything below a directory, each subdirectory as its own entry
# before its files (the loader creates directories one level at a time).
zip_dir() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
src, dest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in os.walk(src):
        dirs.sort()
        rel = os.path.relpath(top, src)
        if rel != ".":
            z.write(top, rel + "/")
        for f in sorted(files):
            path = os.path.join(top, f)
            z.write(path, os.path.normpath(os.path.join(rel, f)))
PY
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

start_server() {
  [ -n "$dir" ] || die "start needs --dir"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  [ -n "$port" ] || port="$(free_port)"
  base="http://127.0.0.1:$port"
  out="$dir/www"
  build_tree
  mkdir -p "$dir/tmp" "$dir/logs"
  local user_line="" seeds_block=""
  [ "$(id -u)" = 0 ] && user_line="user root root;"
  if [ -n "$seeds" ]; then
    [ -d "$seeds" ] || die "seeds directory not found: $seeds"
    seeds_block="location /seeds/ { alias $(cd "$seeds" && pwd)/; }"
  fi
  cat > "$dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log notice;
$user_line
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $out;
    $seeds_block
  }
}
CONF
  /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/logs/error.log" \
    || die "nginx did not start (see $dir/logs/error.log)"
  # Ready once it answers at all (the bare directory is a 403); bounded.
  local i
  for i in $(seq 1 50); do
    if curl -sS -o /dev/null "$base/" 2>/dev/null; then
      echo "$base"
      return 0
    fi
    sleep 0.1
  done
  stop_server
  die "nginx did not answer on $base"
}

stop_server() {
  [ -n "$dir" ] || die "stop needs --dir"
  local pid_file="$dir/nginx.pid" pid i
  [ -f "$pid_file" ] || return 0
  pid="$(cat "$pid_file")"
  # A pid file left by an nginx that died long ago may name another program
  # by now.
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = nginx ]; then
    kill -TERM "$pid"
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$pid_file"
}

case "$cmd" in
  build) build_tree ;;
  start) start_server ;;
  stop) stop_server ;;
  *) die "unknown command $cmd (build, start or stop)" ;;
esac
