#!/usr/bin/env bash
# "system.warmup" round trips on the JDK sources (about 15,000 Java files) against the
# reference `find ROOT -name '*.java' -printf '%T@ %p\n'`, which lists the same files with
# their last-write times, both pinned to the same CPUs (2 cores, then 6), the client on its
# own, taking turns. The first warmup of a root text snapshots everything and reports every
# file; the second compares against that snapshot and reports nothing. Each first warmup uses
# another spelling of the root ("ROOT/.", "ROOT/./.", ...), a new snapshot key.
#
#   bench/warmup_bench.sh      (settings: bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"

build_targets vorn_adapter bench_rtt
jdk=$(jdk_tree 1)
find_ms() { pinned_wall_ms "$cpus" find "$jdk" -name '*.java' -printf '%T@ %p\n'; }
first_ms() {
  echo x >>"$work/spellings"
  local spelling=$jdk
  for _ in $(seq "$(wc -l <"$work/spellings")"); do spelling=$spelling/.; done
  rtt_ms "$(envelope system.warmup "{\"path\":$(json_string "$spelling")}")"
}
second_ms() { rtt_ms "$(envelope system.warmup "{\"path\":$(json_string "$jdk/.")}")"; }

for cpus in $cpu_sets; do
  echo "JDK ($(java_files "$jdk") files), $(cores_label "$cpus") (taskset -c $cpus), client on $client_cpus, medians of $rounds rounds"
  start_service "$cpus"
  rm -f "$work/spellings"
  find_ms >/dev/null
  read -r ours ref < <(interleave first_ms find_ms)
  report "first warmup" "$ours" "find -printf" "$ref" "<=" -
  read -r ours ref < <(interleave second_ms find_ms)
  report "second warmup" "$ours" "find -printf" "$ref" "<=" -
  stop_service
done
