#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   tools/fuzz.sh [seconds-per-target] [target-name...]
# Seeds come from fuzz/<folder>/corpus/<target>/ when present; findings land
# in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh --fuzz

seconds=${1:-60}
shift || true
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBRIX_FUZZ=ON -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j2

mkdir -p "$build/findings"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$build/fuzz" -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi
status=0
for t in "${targets[@]}"; do
  bin=$(find "$build/fuzz" -type f -name "$t" | head -1)
  if [ -z "$bin" ]; then
    echo "!! no fuzz target named $t (they are named fuzz_<what>)"
    status=1
    continue
  fi
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=$(find fuzz -type d -path "*/corpus/$t" | head -1)
  echo "== $t (${seconds}s)"
  if ! "$bin" -max_total_time="$seconds" -artifact_prefix="$build/findings/$t-" \
       -print_final_stats=1 "$corpus" ${seeds:+"$seeds"} 2>"$build/findings/$t.log"; then
    echo "!! $t found a crash: see $build/findings/$t.log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "$build/findings/$t.log" || true
done
exit $status
