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

loader="$build/app/ombrixloader"
if [ ! -x "$loader" ]; then
  echo "demo: the loader program is not part of this build yet" >&2
  exit 1
fi
exec "$loader" "$@"
