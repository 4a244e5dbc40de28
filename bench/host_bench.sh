#!/usr/bin/env bash
# Small requests: round trips per second of "system.health" against redis-server, both pinned
# to the same CPUs (2 cores, then 6), the load generator on CPUs of its own (LOAD_CPUS,
# default 10-13, one thread on each), with 1 and 64 connections, one line at a time and 16
# pipelined; then the service's thread count and its resident memory while it holds 10,000
# idle connections.
#
# The reference answers in the same size class: redis holds a string as long as the health
# answer line and the load sends "GET h" (an inline command), so both answer about the same
# number of bytes (redis's bulk string has 8 more for its framing) to a short request.
#
# Targets: health ≥ 1.3× redis at 64 connections, one at a time and pipelined, on 2 cores
# (shown on 6 cores too); at most 24 threads on 2 cores; < 64 MiB with 10,000 idle
# connections.
#
#   bench/host_bench.sh      SECONDS_PER_RUN=2 ROUNDS=3 (default) IDLE_CONNECTIONS=10000
# (other settings: bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-2}
load_cpus=${LOAD_CPUS:-10-13}
load_threads=$(cores_label "$load_cpus" | cut -d' ' -f1)
idle_connections=${IDLE_CONNECTIONS:-10000}

need_program redis-server redis-server
need_program redis-cli redis-tools
build_targets vorn_adapter bench_rtt bench_loadgen

health=$(envelope system.health '{}')

# load PORT LINE CONNECTIONS DEPTH REPLY_LINES: replies per second.
load() {
  taskset -c "$load_cpus" "$build_dir/bench_loadgen" --port "$1" --line "$2" --connections "$3" \
    --depth "$4" --reply-lines "$5" --threads "$(( $3 < load_threads ? $3 : load_threads ))" \
    --seconds "$seconds" | sed -E 's/.*rtt_per_s=([0-9.]+).*/\1/'
}
ours_rate() { load "$port" "$health" "$connections" "$depth" 1; }
redis_rate() { load "$redis_port" "GET h" "$connections" "$depth" 2; }

for cpus in $cpu_sets; do
  redis_port=$(free_port)
  taskset -c "$cpus" redis-server --port "$redis_port" --bind 127.0.0.1 --save '' \
    --appendonly no --daemonize no --logfile "$work/redis.log" &
  redis_pid=$!
  bench_pids+=("$redis_pid")
  for _ in $(seq 100); do
    [ "$(redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] && break
    sleep 0.1
  done
  start_service "$cpus"
  answer_bytes=$(rtt_field bytes "$(rtt "$health")")
  redis-cli -p "$redis_port" set h "$(head -c "$answer_bytes" /dev/zero | tr '\0' x)" >/dev/null
  echo "$(cores_label "$cpus") (taskset -c $cpus), load on $load_cpus; health answers" \
    "$answer_bytes bytes, redis GET h the same; medians of $rounds rounds of ${seconds} s, round trips per second"
  for connections in 1 64; do
    for depth in 1 16; do
      read -r ours ref < <(interleave ours_rate redis_rate)
      if [ "$connections" = 64 ]; then target=1.3; else target=-; fi
      report "health, $connections conn, depth $depth" "$ours" "redis GET" "$ref" ">=" "$target" rt/s
    done
  done
  threads=$(status_kib "$service_pid" Threads)
  if [ "$(cores_label "$cpus")" = "2 cores" ]; then
    verdict="(target at most 24 on 2 cores: $([ "$threads" -le 24 ] && echo met || echo not met))"
  else
    verdict="(no target)"
  fi
  figure "threads of the service" "$threads" "" "$verdict"
  if [ "$cpus" = "${cpu_sets%% *}" ]; then
    before=$(status_kib "$service_pid" VmRSS)
    taskset -c "$load_cpus" "$build_dir/bench_loadgen" --port "$port" --line "$health" \
      --hold "$idle_connections" --seconds 600 >"$work/hold" &
    hold_pid=$!
    bench_pids+=("$hold_pid")
    for _ in $(seq 1200); do
      grep -q held "$work/hold" 2>/dev/null && break
      kill -0 "$hold_pid" 2>/dev/null || break
      sleep 0.1
    done
    sleep 1
    held=$(status_kib "$service_pid" VmRSS)
    kill "$hold_pid" 2>/dev/null || true
    wait "$hold_pid" 2>/dev/null || true
    figure "resident with $idle_connections idle conns" "$((held / 1024))" MiB \
      "($((before / 1024)) MiB before, $(awk -v a="$held" -v b="$before" -v n="$idle_connections" \
        'BEGIN { printf "%.2f", (a - b) / n }') KiB each; target < 64 MiB: $([ $((held / 1024)) -lt 64 ] && echo met || echo not met))"
  fi
  stop_service
  kill "$redis_pid" 2>/dev/null || true
  wait "$redis_pid" 2>/dev/null || true
done
