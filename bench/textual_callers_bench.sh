#!/usr/bin/env bash
# Textual graph.calls on one generated TypeScript file of N one-line callers, through the built
# service over TCP: for each N a fresh project (the file and a tsconfig.json) and a fresh
# service, one uncached request, timed by the client from the first byte sent to the end of
# the answer line. Prints N, the file's size, the seconds and the answer's edges, bytes and
# checksum (equal checksums: equal answers, byte for byte).
#
#   bench/textual_callers_bench.sh [N...]        (default: 5000 20000 40000 200000)
# Settings: BUILD (build folder, default build), SERVICE (the vorn_adapter to run, default
# $BUILD/vorn_adapter), SERVICE_CPUS (default 2-5), LIMIT (seconds the client waits for an
# answer, default 900), KEEP (a folder the answers are copied to, one file per N).
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$here"
service=${SERVICE:-$build_dir/vorn_adapter}
service_cpus=${SERVICE_CPUS:-2-5}
limit=${LIMIT:-900}
[ -x node_modules/.bin/typescript-language-server ] || {
  echo "node_modules/.bin/typescript-language-server is missing: the set-up installs it" >&2
  exit 1
}
[ -x "$service" ] || build_targets vorn_adapter
export PATH="$PWD/node_modules/.bin:$PATH" TMPDIR=$work

# make_project N: a project folder holding callers.ts with the callee and N callers.
make_project() {
  local dir=$work/project-$1
  mkdir -p "$dir"
  echo '{"compilerOptions":{"target":"es2020","strict":true},"include":["*.ts"]}' >"$dir/tsconfig.json"
  awk -v n="$1" 'BEGIN {
    print "export function target(): number { return 1; }"
    for (i = 0; i < n; ++i) printf "export function caller%d(): number { return target(); }\n", i
  }' >"$dir/callers.ts"
  echo "$dir"
}

# ask PORT WARMUP_LINE LINE ANSWER_FILE: sends WARMUP_LINE and reads its answer, then sends LINE
# on the same connection, waits up to LIMIT seconds for the answer line, prints
# the seconds it took ("-" when none came). The answer is kept with its duration set to 0 and
# the project folder written ROOT, so that answers of two runs compare.
ask() {
  python3 - "$1" "$2" "$3" "$4" "$limit" <<'PY'
import socket, sys, time
port, warmup, line, out, limit = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
s = socket.create_connection(("127.0.0.1", port))
s.settimeout(limit)

def answer_to(text):
    s.sendall(text.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        answer += chunk
    return answer

try:
    answer_to(warmup)
    start = time.monotonic()
    answer = answer_to(line)
except socket.timeout:
    print("-")
    sys.exit(0)
elapsed = time.monotonic() - start
open(out, "wb").write(answer)
print(f"{elapsed:.2f}")
PY
}

printf '%8s %8s %10s %8s %10s  %s\n' callers MiB seconds edges bytes md5
for n in ${@:-5000 20000 40000 200000}; do
  dir=$(make_project "$n")
  port=$(free_port)
  ready=$work/ready.$port
  VORN_ADAPTER_ADDR=127.0.0.1:$port taskset -c "$service_cpus" "$service" >"$ready" 2>>"$work/service.err" &
  pid=$!
  bench_pids+=("$pid")
  for _ in $(seq 1 1000); do grep -q listening "$ready" 2>/dev/null && break; sleep 0.01; done
  payload="{\"path\":$(json_string "$dir"),\"symbol\":\"target\",\"depth\":1,\"mode\":\"textual\"}"
  answer=$work/answer-$n
  warmup=$(envelope system.warmup "{\"project_root\":$(json_string "$dir")}")
  seconds=$(ask "$port" "$warmup" "$(envelope graph.calls "$payload")" "$answer")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  mib=$(awk -v b="$(stat -c %s "$dir/callers.ts")" 'BEGIN { printf "%.1f", b / 1048576 }')
  if [ "$seconds" = - ]; then
    printf '%8s %8s %10s %8s %10s  %s\n' "$n" "$mib" ">$limit" - - -
  else
    sed -i -e "s|$dir|ROOT|g" -e 's/"duration_ms":[0-9]*/"duration_ms":0/' "$answer"
    edges=$(grep -o '"caller":' "$answer" | wc -l || true)
    printf '%8s %8s %10s %8s %10s  %s\n' "$n" "$mib" "$seconds" "$edges" "$(stat -c %s "$answer")" \
      "$(md5sum <"$answer" | cut -c1-12)"
    if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$answer" "$KEEP/answer-$n"; fi
  fi
  rm -rf "$dir"
done
