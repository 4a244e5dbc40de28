#!/bin/sh
# Round trips of the static actions on the JDK sources against the engine's bare scan, and
# a burst of 64 concurrent fuzzy lookups with a "system.health" probe on another connection.
#
#   reference: scan_repository in process (bench_lookup_scan), median of RUNS
#   "symbol.lookup", "symbol.lookup.fuzzy", "repo.map": full answer round trips over TCP
#   burst: 64 connections send "symbol.lookup.fuzzy" at once; lookups per second, and the
#          round trips of "system.health" sent meanwhile on one more connection
#
# usage: bench/lookup_bench.sh [BUILD_DIR] [RUNS] [CONNECTIONS]   (BUILD_DIR: ./build)
set -eu

runs=${2:-5}
connections=${3:-64}
. "$(dirname "$0")/warmup_common.sh"

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vorn_adapter bench_rtt bench_lookup_scan -j 4 >/dev/null
start_service

root=$(json_string "$jdk")
bare=$("$build_dir/bench_lookup_scan" "$jdk" HashMap hashmap "$runs")
scan_ms=$(echo "$bare" | sed 's/^scan_ms=\([0-9.]*\).*/\1/')

"$build_dir/bench_rtt" seq "$port" 1 "$(envelope system.warmup "{\"path\":$root}")" >/dev/null
rtt=$("$build_dir/bench_rtt" seq "$port" "$runs" \
  "$(envelope symbol.lookup "{\"path\":$root,\"symbol\":\"HashMap\"}")" \
  "$(envelope symbol.lookup.fuzzy "{\"path\":$root,\"symbol\":\"hashmap\"}")" \
  "$(envelope repo.map "{\"path\":$root}")")

ratio() { awk -v a="$1" -v b="$scan_ms" 'BEGIN { printf "%.2f", a / b }'; }
field() { echo "$rtt" | sed -n "$1p" | sed 's/^ms=\([0-9.]*\).*/\1/'; }

echo "tree: $jdk, $runs runs, medians"
echo "engine in process: $bare"
echo "symbol.lookup:       $(field 1) ms  ratio $(ratio "$(field 1)")x  ($(echo "$rtt" | sed -n 1p))"
echo "symbol.lookup.fuzzy: $(field 2) ms  ratio $(ratio "$(field 2)")x  ($(echo "$rtt" | sed -n 2p))"
echo "repo.map:            $(field 3) ms  ratio $(ratio "$(field 3)")x  ($(echo "$rtt" | sed -n 3p))"
echo "burst of $connections fuzzy lookups with a health probe:"
"$build_dir/bench_rtt" burst "$port" "$connections" \
  "$(envelope symbol.lookup.fuzzy "{\"path\":$root,\"symbol\":\"hashmap\"}")" \
  "$(envelope system.health '{}')"
