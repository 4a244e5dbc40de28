# Sourced (by bash) by the benchmark scripts: the build folder, CPU pinning, the JDK trees,
# a pinned service on a free loopback port, interleaved timing and the ratio lines.
#
# Every figure is what a client sees: a round trip over the service's TCP port timed by a
# client on CPUs of its own, against the program a user would run instead, pinned to the same
# CPUs as the service. The two take turns, round after round, and each side's median is kept.
#
# Settings (environment):
#   BUILD           the build folder (default build, below the repository)
#   BENCH_CPU_SETS  the CPU lists the service and its reference run on, one after the other
#                   (default "2,6 2-7": "2 cores" and "6 cores")
#   CLIENT_CPUS     where the timing client runs (default 10)
#   ROUNDS          rounds of each interleaved pair (default 9)
#   SIZES           JDK copies in one root, for the scripts that use JDK trees (default "1 3 10")

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD:-build}
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench
cpu_sets=${BENCH_CPU_SETS:-2,6 2-7}
client_cpus=${CLIENT_CPUS:-10}
rounds=${ROUNDS:-9}
sizes=${SIZES:-1 3 10}

. "$here/bench/jdk_sources.sh"

# A temporary folder for the run and the processes to end with it.
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn_bench.XXXXXX")
bench_pids=()
bench_cleanup() {
  local pid
  if declare -F bench_on_exit >/dev/null; then bench_on_exit; fi
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# need_program PROGRAM PACKAGE: installs the Debian PACKAGE when PROGRAM is not on PATH.
need_program() {
  command -v "$1" >/dev/null && return 0
  echo "installing $2" >&2
  apt-get install -y "$2" >/dev/null || { echo "apt-get install -y $2 failed" >&2; exit 1; }
}

# build_targets TARGET...: configures the build folder for Release with the benchmarks and
# builds the targets.
build_targets() {
  cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
  cmake --build "$build_dir" -j "${JOBS:-6}" --target "$@" >/dev/null
}

# cores_label CPU_LIST: "2 cores" for "2,6", "6 cores" for "2-7".
cores_label() {
  local count
  count=$(python3 -c 'import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += int(b or a) - int(a) + 1
print(n)' "$1")
  echo "$count cores"
}

now_us() { echo "${EPOCHREALTIME/./}"; }

# wall_ms COMMAND...: runs COMMAND with its output to a file and prints its wall time in
# milliseconds (the shell's own clock: no process is started to read it).
wall_ms() {
  local start end
  start=$(now_us)
  "$@" >"$work/wall.out" 2>/dev/null || true
  end=$(now_us)
  awk -v d=$((end - start)) 'BEGIN { printf "%.3f\n", d / 1000 }'
}

# pinned_wall_ms CPU_LIST COMMAND...: wall_ms of COMMAND started on CPU_LIST, from a
# subshell moved there first, so that no taskset process is timed.
pinned_wall_ms() (
  taskset -pc "$1" "$BASHPID" >/dev/null
  shift
  wall_ms "$@"
)

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# interleave OURS REFERENCE: calls the two functions (each prints milliseconds) ROUNDS times
# each, taking turns (the one that goes first changes every round), and prints
# "OURS_MEDIAN REFERENCE_MEDIAN".
interleave() {
  local round a=() b=()
  for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then
      a+=("$($1)")
      b+=("$($2)")
    else
      b+=("$($2)")
      a+=("$($1)")
    fi
  done
  echo "$(printf '%s\n' "${a[@]}" | median) $(printf '%s\n' "${b[@]}" | median)"
}

# report LABEL OURS REFERENCE_NAME REFERENCE OP TARGET [UNIT]: one line with both figures,
# their ratio and whether it meets "OP TARGET" (OP is <= or >=; TARGET - for none).
report() {
  awk -v label="$1" -v ours="$2" -v name="$3" -v ref="$4" -v op="$5" -v target="$6" -v unit="${7:-ms}" '
  function shown(v) { return sprintf(v >= 10000 ? "%10.0f" : "%10.3f", v) }
  BEGIN {
    ratio = ref > 0 ? ours / ref : 0
    met = (op == "<=") ? ratio <= target : ratio >= target
    verdict = target == "-" ? "no target" : sprintf("target %s %s×: %s", op == "<=" ? "≤" : "≥", target, met ? "met" : "not met")
    printf "  %-38s %s %s   %-12s %s %s   %7.3f×  (%s)\n", label, shown(ours), unit, name, shown(ref), unit, ratio, verdict
  }'
}

# figure LABEL VALUE [UNIT] [NOTE]: a line without a reference.
figure() { printf '  %-38s %10s %s   %s\n' "$1" "$2" "${3-ms}" "${4:-}"; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_service CPU_LIST: starts vorn_adapter pinned to CPU_LIST on a free loopback port;
# sets port and service_pid once it listens.
start_service() {
  port=$(free_port)
  local ready=$work/ready.$port
  VORN_ADAPTER_ADDR=127.0.0.1:$port taskset -c "$1" "$build_dir/vorn_adapter" >"$ready" 2>>"$work/service.err" &
  service_pid=$!
  bench_pids+=("$service_pid")
  for _ in $(seq 1 1000); do
    grep -q listening "$ready" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "vorn_adapter did not start: $(cat "$work/service.err")" >&2
  exit 1
}

stop_service() {
  close_session
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}

# open_session: one connection to the service, held open by a client on the client CPUs
# (bench_rtt session), for session_ms; stop_service closes it. A client that asks several
# questions keeps its connection: this is the round trip it sees.
open_session() {
  close_session
  coproc BENCH_SESSION { taskset -c "$client_cpus" "$build_dir/bench_rtt" session "$port"; }
  session_pid=$BENCH_SESSION_PID
  bench_pids+=("$session_pid")
  # Copies of the coprocess's descriptors: bash gives its own ones to no subshell.
  exec {session_in}>&"${BENCH_SESSION[1]}" {session_out}<&"${BENCH_SESSION[0]}"
}

close_session() {
  [ -n "${session_pid:-}" ] || return 0
  exec {session_in}>&- {session_out}<&-
  kill "$session_pid" 2>/dev/null || true
  wait "$session_pid" 2>/dev/null || true
  session_pid=
}

# session_ms LINE: the milliseconds of one round trip of LINE on the open session; exits
# when the answer is not ok.
session_ms() {
  local out
  printf '%s\n' "$1" >&"$session_in"
  read -r out <&"$session_out"
  ok_ms "$out" "$1"
}

# ok_ms OUTPUT LINE: the milliseconds of a bench_rtt line for LINE; exits when its answer was
# not ok.
ok_ms() {
  case $1 in *status=ok*) ;; *) echo "not ok: $1 for $2" >&2; exit 1 ;; esac
  local ms=${1#ms=}
  echo "${ms%% *}"
}

# status_kib PID FIELD: a "kB" line of /proc/PID/status (VmRSS, VmHWM), or Threads.
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

# reset_peak PID: sets the process's VmHWM back to its VmRSS.
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

# peak_kib COMMAND...: runs COMMAND (output to a file) and prints its peak resident KiB.
peak_kib() {
  python3 - "$work/peak.out" "$@" <<'PY'
import os, subprocess, sys
with open(sys.argv[1], "wb") as out:
    proc = subprocess.Popen(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
print(usage.ru_maxrss)
PY
}

# One envelope line for ACTION with the JSON object PAYLOAD.
envelope() {
  printf '{"version":"v0","request_id":"b","trace_id":"bench","source":"bench","target":"vorn","action":"%s","payload":%s}' "$1" "$2"
}

json_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# rtt LINE...: one round trip of each LINE over one new connection, from the client CPUs;
# prints bench_rtt's lines ("ms=... bytes=... status=...").
rtt() { taskset -c "$client_cpus" "$build_dir/bench_rtt" seq "$port" 1 "$@"; }

# rtt_ms LINE: the milliseconds of one round trip of LINE; exits when the answer is not ok.
rtt_ms() {
  local out
  out=$(rtt "$1")
  ok_ms "$out" "$1"
}

# rtt_field NAME OUTPUT: the value of NAME= in a bench_rtt line.
rtt_field() { echo "$2" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

# jdk_tree N: prints the root holding N copies of the JDK sources (N=1: the sources
# themselves), made once in the cache folder.
jdk_tree() {
  local one=$cache/jdk
  unpack_jdk_sources "$one"
  if [ "$1" = 1 ]; then echo "$one"; return 0; fi
  local many=$cache/jdk-x$1
  if [ ! -f "$many/.copied" ]; then
    echo "Copying the JDK sources $1 times to $many" >&2
    rm -rf "$many"
    mkdir -p "$many"
    for ((i = 0; i < $1; ++i)); do cp -r "$one" "$many/copy$i"; done
    rm -f "$many"/copy*/.complete
    touch "$many/.copied"
  fi
  echo "$many"
}

java_files() { find "$1" -name '*.java' | wc -l; }
