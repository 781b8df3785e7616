#!/bin/bash
# Installs this loader update: called by the loader at exit as
#   update.sh -dl_dir LOADER_DIR -dl_args ARGS...
# Copies every file beside this script (except the script itself) into the
# loader's directory, then starts the loader again with its own arguments.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
dest=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -dl_dir) dest="${2:-}"; shift 2 || shift ;;
    -dl_args) shift; args=("$@"); break ;;
    *) shift ;;
  esac
done
[ -n "$dest" ] && [ -d "$dest" ] || { echo "update.sh: no loader directory" >&2; exit 2; }
# The loader has just ended; give it a moment to release its port.
sleep 1
cd "$here"
find . -type f ! -name update.sh | while read -r f; do
  mkdir -p "$dest/$(dirname "$f")"
  cp -f "$f" "$dest/$f"
done
cd "$dest"
exec ./ombrixloader "${args[@]}"
