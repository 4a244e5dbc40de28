#!/bin/sh
# vorn_mcp's tool-call round trip through the MCP SDK client against the same action over
# TCP (vorn_adapter), for symbol_lookup on the JDK sources and for health.
#
# usage: bench/mcp_bench.sh [BUILD_DIR] [LOOKUP_RUNS] [HEALTH_RUNS]   (BUILD_DIR: ./build)
# Target: symbol_lookup at most 1.1x the TCP round trip.
set -eu
. "$(dirname "$0")/warmup_common.sh"

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vorn_adapter vorn_mcp -j 4 >/dev/null
cd "$here"
node bench/mcp_rtt.mjs "$build_dir" "$jdk" "${2:-10}" "${3:-300}"
