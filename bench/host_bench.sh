#!/usr/bin/env bash
# Round trips of the service host against a reference line server (redis-server answering
# the inline "PING"), with 1 and 64 connections, one line at a time and 16 pipelined, plus
# the service's resident memory while it holds 10,000 idle connections.
#
#   bench/host_bench.sh [build-dir]      (default: build; SECONDS_PER_RUN=3)
#
# Targets: vorn_adapter >= 1.0x the reference's round trips per second at 64 connections in
# both modes; under 64 MiB resident with 10,000 idle connections.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${SECONDS_PER_RUN:-3}
idle_connections=${IDLE_CONNECTIONS:-10000}

if ! command -v redis-server >/dev/null; then
  apt-get install -y redis-server >/dev/null
fi
if [ ! -x "$build/vorn_adapter" ] || [ ! -x "$build/bench_loadgen" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target vorn_adapter bench_loadgen >/dev/null
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
  --daemonize no --logfile "$work/redis.log" &
pids+=($!)
for _ in $(seq 100); do
  [ "$(redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] && break
  sleep 0.1
done

vorn_port=$(free_port)
VORN_ADAPTER_ADDR=127.0.0.1:$vorn_port "$build/vorn_adapter" >"$work/ready" 2>"$work/vorn.err" &
vorn_pid=$!
pids+=($vorn_pid)
for _ in $(seq 100); do
  grep -q listening "$work/ready" 2>/dev/null && break
  sleep 0.1
done

health='{"version":"v0","request_id":"b1","trace_id":"t1","source":"bench","target":"vorn","action":"system.health","payload":{}}'
unknown='{"version":"v0","request_id":"b2","trace_id":"t1","source":"bench","target":"vorn","action":"bench.unknown","payload":{}}'

# run PORT LINE CONNECTIONS DEPTH -> "rtt_per_s p50 p99"
run() {
  "$build/bench_loadgen" --port "$1" --line "$2" --connections "$3" --depth "$4" \
    --seconds "$seconds" | sed -E 's/.*rtt_per_s=([0-9.]+) p50_us=([0-9]+) p99_us=([0-9]+).*/\1 \2 \3/'
}

printf '%-6s %-6s %-10s %12s %8s %8s %7s\n' conns depth request rtt/s p50_us p99_us ratio
for connections in 1 64; do
  for depth in 1 16; do
    read -r ref_rate ref_p50 ref_p99 < <(run "$redis_port" PING "$connections" "$depth")
    printf '%-6s %-6s %-10s %12.0f %8s %8s %7s\n' "$connections" "$depth" redis-PING \
      "$ref_rate" "$ref_p50" "$ref_p99" 1.00
    for name in health unknown; do
      line=${!name}
      read -r rate p50 p99 < <(run "$vorn_port" "$line" "$connections" "$depth")
      ratio=$(python3 -c "print(f'{$rate / $ref_rate:.2f}')")
      printf '%-6s %-6s %-10s %12.0f %8s %8s %6sx\n' "$connections" "$depth" "$name" \
        "$rate" "$p50" "$p99" "$ratio"
    done
  done
done

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
before=$(rss_kib "$vorn_pid")
"$build/bench_loadgen" --port "$vorn_port" --line "$health" --hold "$idle_connections" \
  --seconds 600 >"$work/hold" &
hold_pid=$!
pids+=($hold_pid)
for _ in $(seq 1200); do
  grep -q held "$work/hold" 2>/dev/null && break
  kill -0 "$hold_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
held=$(rss_kib "$vorn_pid")
kill "$hold_pid" 2>/dev/null || true
echo
echo "resident memory of vorn_adapter: $((before / 1024)) MiB before," \
  "$((held / 1024)) MiB with $idle_connections idle connections" \
  "($(python3 -c "print(f'{($held - $before) / $idle_connections:.2f}')") KiB each; target < 64 MiB)"
