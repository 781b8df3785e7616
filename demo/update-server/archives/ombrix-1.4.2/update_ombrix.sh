#!/bin/bash
# Installs this emulator update: called by the loader as
#   update_ombrix.sh -dl_dir EMULATOR_DIR
# Copies every file beside this script (except the script itself) into the
# emulator directory and ends with status 0 once they are all in place.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
dest=""
while [ $# -gt 0 ]; do
  case "$1" in
    -dl_dir) dest="${2:-}"; shift 2 || shift ;;
    *) shift ;;
  esac
done
[ -n "$dest" ] && [ -d "$dest" ] || { echo "update_ombrix.sh: no emulator directory" >&2; exit 2; }
cd "$here"
find . -type f ! -name update_ombrix.sh | while read -r f; do
  mkdir -p "$dest/$(dirname "$f")"
  cp -f "$f" "$dest/$f"
done
