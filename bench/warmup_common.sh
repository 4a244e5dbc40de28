# Shared by bench/warmup_bench.sh, bench/lookup_bench.sh and bench/mcp_bench.sh (sourced,
# not run): the build folder (the first argument), the JDK source tree, a service on a free
# loopback port and envelope lines.

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac

. "$here/bench/jdk_sources.sh"
jdk=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench/jdk
unpack_jdk_sources "$jdk"

now_ns() { date +%s%N; }

# Median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One envelope line for ACTION with the JSON object PAYLOAD.
envelope() {
  printf '{"version":"v0","request_id":"b","trace_id":"bench","source":"bench","target":"vorn","action":"%s","payload":%s}' "$1" "$2"
}

json_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

start_service() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ready=$(mktemp "${TMPDIR:-/tmp}/vorn_bench_ready.XXXXXX")
  VORN_ADAPTER_ADDR=127.0.0.1:$port "$build_dir/vorn_adapter" >"$ready" &
  service_pid=$!
  # The service ends by the signal; under set -e its status must not end the trap early.
  trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; rm -f "$ready"' EXIT INT TERM
  for _ in $(seq 1 500); do
    grep -q listening "$ready" && return 0
    sleep 0.01
  done
  echo "vorn_adapter did not start" >&2
  exit 1
}
