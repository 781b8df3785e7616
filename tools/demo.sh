#!/usr/bin/env bash
# Installs what is missing, builds the loader and starts it on the demo
# program directory that the build creates (its own home directory, so the
# user's ~/.ombrix is never touched).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2

# The build makes the demo program directory: the demo catalogue, pictures,
# a stand-in ./ombrix that shows the command line it receives, and a link to
# the loader (which works in the directory it is started from).
demo="$PWD/$build/demo"
if [ ! -x "$demo/ombrixloader" ]; then
  echo "demo: the build did not create $demo" >&2
  exit 1
fi
# The demo's update server: the steering files and update archives built
# from demo/update-server, signed with the demo key and served by nginx on a
# loopback port. The loader fetches, checks and caches them from there, and
# the server stops when the loader ends.
server_dir="$PWD/$build/update-server"
base="$(tools/update-server/update-server.sh start --pack "$PWD/$build/tools/ombrix-pack/ombrix-pack" \
  --key demo/keys/private_key.pem --src demo/update-server --dir "$server_dir")"
trap 'tools/update-server/update-server.sh stop --dir "$server_dir"' EXIT

mkdir -p "$demo/home"
"$demo/ombrixloader" -homedir "$demo/home" -test_controlptr_url "$base/updates/controlptr.xml" \
  -test_key "$PWD/demo/keys/rsa_key.zip" "$@"
