#!/usr/bin/env bash
# Java callers on java.base from the JDK's src.zip: javac's own resolution of every call
# site (bench/java/CallSites.java) is the reference for bench_java_callers, which prints the
# share of sampled call sites found with the right caller and the cold and warm query times.
#   bench/java_callers_bench.sh [SAMPLE]      (BUILD=build, SOURCES=$BUILD/jdk-sources)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD:-build}
sources=${SOURCES:-$build/jdk-sources}
. bench/jdk_sources.sh
unpack_jdk_sources "$sources"
root=$(cd "$sources/java.base" && pwd)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_java_callers bench_java_call_sites \
  vorn_java_callers >/dev/null

bench_tmp=$(mktemp -d)
trap 'rm -rf "$bench_tmp"' EXIT
export TMPDIR=$bench_tmp
echo "reference: javac resolves every call site of $root" >&2
java -Xmx3g -Xss16m -cp "$build/bench/java_call_sites" CallSites "$root" \
  --patch-module "java.base=$root" > "$bench_tmp/sites.tsv"
"$build/bench_java_callers" "$root" "$bench_tmp/sites.tsv" "${1:-300}"
