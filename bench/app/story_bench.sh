#!/usr/bin/env bash
# The demo game from Start to the emulator on the real loader, beside aria2c
# fetching the same disc torrent from the same seeders in the same run; the
# loader's longest GUI stall (its window's answer to the window manager's
# ping) while downloading and while seeding; seeding to ten aria2c leechers,
# the loader against aria2c as the only seeder. Runs on a private virtual
# display and, as root, in a network namespace of its own.
#   bench/app/story_bench.sh [divisor [rounds]]   (1: the demo's full size; 3 rounds of seeding)
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/bootstrap.sh

build=build/bench-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANITIZE=OFF -DOMBRIX_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target story_bench >/dev/null

export OMBRIX_SOURCE_DIR="$PWD" OMBRIX_BINARY_DIR="$PWD/$build" NO_AT_BRIDGE=1 GDK_BACKEND=x11
tools/with-xvfb.sh "$build/bench/app/story_bench" "$@"
