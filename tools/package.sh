#!/usr/bin/env bash
# Builds the Debian packages of the loader the way Debian builds packages:
# a build of its own without sanitizers or tests, compiled with the flags of
# dpkg-buildflags (hardening included), installed under /usr by CPack, the
# library dependencies worked out by dpkg-shlibdeps; then lintian checks it.
#
#   tools/package.sh [CMAKE_OPTION...]    e.g. -DOMBRIX_UPDATE_HOST=updates.example.org
#
# The packages land in build/package/. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh

build=build/package
# The release date in the changelog, manual pages and AppStream data is the
# last commit's, so the same sources make the same package.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Build type None: only the flags above, as Debian's own builds do.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DOMBRIX_TESTS=OFF "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

debs=("$build"/*.deb)
printf 'package: %s\n' "${debs[@]}"
report="$(lintian --tag-display-limit 0 --display-info "${debs[@]}" 2>&1 || true)"
echo "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
