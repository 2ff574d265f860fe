#!/bin/bash
# Runs every benchmark of a build directory and prints its figures: each
# bench/*_bench executable (Google Benchmark), then each bench/*_bench.sh
# script with the build directory as argument. Builds nothing.
#
#   bench/run.sh BUILD_DIR [FILTER]     FILTER: substring of benchmark names
set -u
build=$(cd "${1:?usage: run.sh BUILD_DIR [FILTER]}" && pwd)
filter=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for exe in "$build"/bench/*_bench; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  case $name in *"$filter"*) ;; *) continue ;; esac
  echo "== $name"
  "$exe" --benchmark_counters_tabular=true || status=1
done
for script in "$here"/*_bench.sh; do
  [ -f "$script" ] || continue
  name=$(basename "$script" .sh)
  case $name in *"$filter"*) ;; *) continue ;; esac
  echo "== $name.sh"
  bash "$script" "$build" || status=1
done
exit $status
