#!/usr/bin/env bash
# vorn_mcp's tool-call round trip (through the MCP SDK client, and as bare JSON-RPC lines on
# its pipes) against the same action over TCP to vorn_adapter, for symbol_lookup on the JDK
# sources and for health: both servers pinned to the same CPUs (2 cores, then 6), the node
# client on its own, the calls taking turns, each side's index-building first lookup left
# out (bench/mcp_rtt.mjs).
#
#   bench/mcp_bench.sh     LOOKUP_RUNS=21 HEALTH_RUNS=301 (default)   (settings: bench/common.sh)
# Target: symbol_lookup at most 1.1x the TCP round trip.
set -euo pipefail
. "$(dirname "$0")/common.sh"

build_targets vorn_adapter vorn_mcp
jdk=$(jdk_tree 1)
cd "$here"
for cpus in $cpu_sets; do
  echo "$(cores_label "$cpus") (taskset -c $cpus), client on $client_cpus"
  taskset -c "$client_cpus" node bench/mcp_rtt.mjs "$build_dir" "$jdk" "$cpus" \
    "${LOOKUP_RUNS:-21}" "${HEALTH_RUNS:-301}"
done
