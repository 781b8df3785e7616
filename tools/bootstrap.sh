#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the loader
# need. Quick when nothing is missing: it asks dpkg first and only runs
# apt-get (with one "apt-get update") when a package is absent.
#
#   tools/bootstrap.sh          everything for building, tests and the demo
#   tools/bootstrap.sh --fuzz   also clang and its sanitizer runtime for fuzz/
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config googletest libgtest-dev
  # libraries
  libwxgtk3.2-dev libexpat1-dev zlib1g-dev libssl-dev libminizip-dev
  # the key grabber program
  libsdl1.2-dev
  # GUI tests and the demo under a virtual display
  xvfb xauth xdotool x11-apps x11-utils openbox
  # the opener of the Help menu's pages and the change logs (xdg-open), which
  # the loader's package recommends
  xdg-utils
  # a real HTTP server, HTTP client and the openssl tool for package tests
  nginx-light curl openssl
  # real BitTorrent peers, a tracker and a torrent maker for interop tests
  opentracker mktorrent python3-libtorrent aria2 ctorrent iproute2
  transmission-daemon transmission-cli
  # the Debian package and the installation checks: dpkg-shlibdeps (and the
  # file program CPack runs it by), lintian, the desktop-entry, AppStream and
  # manual-page checkers
  dpkg-dev file lintian desktop-file-utils appstream man-db
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: missing packages: ${missing[*]}" >&2
  echo "bootstrap: run as root (or install them) and try again" >&2
  exit 1
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Keep package scripts from starting system services (nginx would take port
# 80); the tests start their own servers on loopback ports.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  added_policy=1
fi
trap '[ $added_policy -eq 1 ] && rm -f "$policy"' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "bootstrap: done"
