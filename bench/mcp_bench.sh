#!/bin/sh
# vorn_mcp's tool-call round trip through the MCP SDK client against the same action over
# TCP (vorn_adapter), for symbol_lookup on the JDK sources and for health.
#
# usage: bench/mcp_bench.sh [BUILD_DIR] [LOOKUP_RUNS] [HEALTH_RUNS]   (BUILD_DIR: ./build)
# Target: symbol_lookup at most 1.1x the TCP round trip.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac

# The JDK's sources, unpacked once into the cache the other benchmarks share.
jdk=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench/jdk
if [ ! -d "$jdk/java.base" ]; then
  src_zip=
  for candidate in /usr/lib/jvm/openjdk-17/lib/src.zip /usr/lib/jvm/*/lib/src.zip; do
    if [ -f "$candidate" ]; then src_zip=$candidate; break; fi
  done
  [ -n "$src_zip" ] || { echo "no JDK sources: apt-get install openjdk-17-source" >&2; exit 1; }
  mkdir -p "$jdk"
  unzip -q -o "$src_zip" -d "$jdk"
fi

cmake --build "$build_dir" --target vorn_adapter vorn_mcp -j 4 >/dev/null
cd "$here"
node bench/mcp_rtt.mjs "$build_dir" "$jdk" "${2:-10}" "${3:-300}"
