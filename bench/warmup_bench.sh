#!/bin/sh
# "system.warmup" round trips on the JDK sources (about 15,000 Java files) against the
# reference `find ROOT -name '*.java' -printf '%T@ %p\n'`, which lists the same files with
# their last-write times. The first warmup of a root text snapshots everything and reports
# every file; the second compares against that snapshot and reports nothing. Each first
# warmup uses another spelling of the root ("ROOT/.", "ROOT/./.", ...), a new snapshot key.
#
# usage: bench/warmup_bench.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to ./build)
set -eu

runs=${2:-7}
. "$(dirname "$0")/warmup_common.sh"

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vorn_adapter bench_rtt -j 4 >/dev/null
start_service

find "$jdk" -name '*.java' -printf '%T@ %p\n' >/dev/null  # warm the cache for both
find_ms=$(for _ in $(seq 1 "$runs"); do
  t0=$(now_ns)
  find "$jdk" -name '*.java' -printf '%T@ %p\n' >/dev/null
  t1=$(now_ns)
  echo $(( (t1 - t0) / 1000 ))
done | median | awk '{ printf "%.1f", $1 / 1000 }')

spelling=$jdk
first_ms=$(for _ in $(seq 1 "$runs"); do
  spelling=$spelling/.
  "$build_dir/bench_rtt" seq "$port" 1 "$(envelope system.warmup "{\"path\":$(json_string "$spelling")}")"
done | sed 's/^ms=\([0-9.]*\).*/\1/' | median)
second=$("$build_dir/bench_rtt" seq "$port" "$runs" "$(envelope system.warmup "{\"path\":$(json_string "$jdk/.")}")")
second_ms=$(echo "$second" | sed 's/^ms=\([0-9.]*\).*/\1/')
files=$(find "$jdk" -name '*.java' | wc -l)

echo "tree: $jdk ($files Java files), $runs runs, medians"
echo "reference find -printf: ${find_ms} ms"
echo "first warmup:  ${first_ms} ms  ratio $(awk -v a="$first_ms" -v b="$find_ms" 'BEGIN { printf "%.2f", a / b }')x"
echo "second warmup: ${second_ms} ms  ratio $(awk -v a="$second_ms" -v b="$find_ms" 'BEGIN { printf "%.2f", a / b }')x  ($second)"
