#!/usr/bin/env bash
# "repo.map" over TCP against ripgrep, on the JDK sources and on ten copies of them in one
# root (SIZES, default "1 10"), with the service and ripgrep pinned to the same CPUs (2 cores,
# then 6), the client on its own:
#
#   reference:  rg -n --no-ignore --hidden -g '*.java' -e CLASS -e METHOD ROOT > FILE
#               (the scanner's two patterns in one pass, its output to a file)
#   round trip: from the request's first byte to the answer's line feed at the client, on a
#               root the service has only warmed up (it scans), and then on a root it keeps
#               (after one "symbol.lookup" built its index)
#   memory:     the service's own peak resident growth during "repo.map" (VmHWM after the
#               answer, less VmRSS before it, the peak reset through /proc/PID/clear_refs;
#               the largest of the rounds) against the answer's size; ripgrep's peak
#               resident set for comparison
#
# Then the scanner alone, in process (bench_scan, pinned alike, no wire): a copy of the tree
# with "// café naïve – ü" before every 100th line against the plain tree, and one file with
# a line of 100,000 blanks and "x(" and one of 100,000 blanks and "(" (matching is linear in
# the line: milliseconds).
#
# Targets: repo.map ≤ 0.7× ripgrep (≤ 0.3× from the kept index); peak resident growth ≤ 2×
# the answer; accented ≤ 1.1× plain.
#
#   bench/scan_bench.sh          SIZES=1 ROUNDS=3 bench/scan_bench.sh   (settings: bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
sizes=${SIZES:-1 10}

need_program rg ripgrep
build_targets vorn_adapter bench_rtt bench_scan

class_pattern='\b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*)'
method_pattern='^\s*(public|protected|private)?\s*(static\s+)?([A-Za-z0-9_<>\[\], ?]+)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*$'

# One "repo.map" round trip; appends the service's peak resident growth (KiB) and the
# answer's bytes to $work/map.memory.
ours_map() {
  local before out
  before=$(status_kib "$service_pid" VmRSS)
  reset_peak "$service_pid"
  out=$(rtt "$map_line")
  case $out in *status=ok*) ;; *) echo "repo.map failed: $out" >&2; exit 1 ;; esac
  echo "$(( $(status_kib "$service_pid" VmHWM) - before )) $(rtt_field bytes "$out")" >>"$work/map.memory"
  rtt_field ms "$out"
}
rg_ms() {
  pinned_wall_ms "$cpus" rg -n --no-ignore --hidden -g '*.java' -e "$class_pattern" \
    -e "$method_pattern" "$root"
}

# map_rows LABEL TARGET: the interleaved round trips and the memory of this phase.
map_rows() {
  rm -f "$work/map.memory"
  read -r ours ref < <(interleave ours_map rg_ms)
  report "$1" "$ours" ripgrep "$ref" "<=" "$2"
  read -r growth bytes < <(sort -n "$work/map.memory" | tail -n 1)
  report "  peak resident growth / answer" "$(awk -v g="$growth" 'BEGIN { print g / 1024 }')" \
    answer "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "<=" 2 MiB
}

for size in $sizes; do
  root=$(jdk_tree "$size")
  map_line=$(envelope repo.map "{\"path\":$(json_string "$root")}")
  for cpus in $cpu_sets; do
    echo "JDK x$size ($(java_files "$root") files), $(cores_label "$cpus") (taskset -c $cpus)," \
      "client on $client_cpus, medians of $rounds rounds"
    start_service "$cpus"
    rtt_ms "$(envelope system.warmup "{\"path\":$(json_string "$root")}")" >/dev/null
    map_rows "repo.map round trip (scan)" 0.7
    rtt_ms "$(envelope symbol.lookup "{\"path\":$(json_string "$root"),\"symbol\":\"HashMap\"}")" >/dev/null
    map_rows "repo.map round trip (kept root)" 0.3
    rg_peak=$(peak_kib taskset -c "$cpus" rg -n --no-ignore --hidden -g '*.java' \
      -e "$class_pattern" -e "$method_pattern" "$root")
    figure "ripgrep's peak resident set" "$((rg_peak / 1024))" MiB
    stop_service
  done
done

# The scanner alone: the accented copy and the long blank lines.
jdk=$(jdk_tree 1)
accents=$cache/jdk-accents
if [ ! -f "$accents/.complete" ]; then
  echo "Writing the accented copy to $accents" >&2
  rm -rf "$accents"
  python3 - "$jdk" "$accents" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
marker = "// café naïve – ü".encode()
for dirpath, dirnames, filenames in os.walk(src):
    out_dir = os.path.join(dst, os.path.relpath(dirpath, src))
    os.makedirs(out_dir, exist_ok=True)
    for name in filenames:
        with open(os.path.join(dirpath, name), "rb") as f:
            lines = f.read().split(b"\n")
        out = []
        for i, line in enumerate(lines, 1):
            if i % 100 == 0:
                out.append(marker)
            out.append(line)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(b"\n".join(out))
PY
  touch "$accents/.complete"
fi
mkdir -p "$work/blanks"
python3 -c '
import sys
blanks = " " * 100000
open(sys.argv[1], "w").write(blanks + "x(\n" + blanks + "(\n")' "$work/blanks/Blanks.java"

# scan_warm_ms ROOT: the median of bench_scan's later scans in one process on $cpus.
scan_warm_ms() { taskset -c "$cpus" "$build_dir/bench_scan" "$1" 4 | sed 's/.*warm_ms=\([0-9.]*\).*/\1/'; }
plain_ms() { scan_warm_ms "$jdk"; }
accented_ms() { scan_warm_ms "$accents"; }
for cpus in $cpu_sets; do
  echo "the scanner in process (bench_scan, no wire), $(cores_label "$cpus") (taskset -c $cpus)"
  read -r ours ref < <(interleave accented_ms plain_ms)
  report "accented copy, warm scan" "$ours" "plain tree" "$ref" "<=" 1.1
  figure "100k-blank lines, warm scan" "$(scan_warm_ms "$work/blanks")"
done
