#!/usr/bin/env bash
# Exact and fuzzy lookups over TCP against the tools a user would pick instead, on the JDK
# sources copied 1, 3 and 10 times into one root, with the service and each reference pinned
# to the same CPUs (2 cores, then 6), the client on its own:
#
#   exact:  "symbol.lookup" of HashMap  against  readtags -t TAGS HashMap   (Universal Ctags'
#           index, built once with ctags -R outside the timing)
#   fuzzy:  "symbol.lookup.fuzzy" of hashmap  against  csearch -i hashmap   (Debian codesearch,
#           its cindex index built once in a temporary folder outside the timing)
#
# Each service is new and warmed up on the root ("system.warmup", which every client sends
# first); its first lookup of the root (walks, reads and watches the tree to
# build its index) is reported alone; the timed ones are the 10th and later on an unchanged
# tree, taking turns with the reference (medians of ROUNDS). Then: a lookup right after one
# file was rewritten, the service's resident growth for the index, and (on the single tree) a
# burst of 64 concurrent fuzzy lookups with a "system.health" probe on one more connection.
# The same two lookups in "mode":"syntax" follow (their first builds the root's second index,
# of parsed declarations), timed against the regex mode's, taking turns.
# The references are processes a user starts per question; the service's figure is the
# round trip on one connection the client holds open from its warmup on (bench_rtt session).
#
# Targets: exact ≤ 0.1× readtags, fuzzy ≤ 0.02× csearch, at every size on 2 and 6 cores;
# the syntax mode's kept lookups as fast as the regex mode's (≤ 1.1×, the noise of a round
# trip well under a millisecond).
#
#   bench/lookup_bench.sh          SIZES="1 10" ROUNDS=5 BENCH_CPU_SETS=2,6 bench/lookup_bench.sh
# (settings: bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"

need_program ctags universal-ctags
need_program readtags universal-ctags
need_program csearch codesearch
build_targets vorn_adapter bench_rtt

exact_line() { envelope symbol.lookup "{\"path\":$root_json,\"symbol\":\"HashMap\"}"; }
fuzzy_line() { envelope symbol.lookup.fuzzy "{\"path\":$root_json,\"symbol\":\"hashmap\"}"; }
syntax_exact_line() { envelope symbol.lookup "{\"mode\":\"syntax\",\"path\":$root_json,\"symbol\":\"HashMap\"}"; }
syntax_fuzzy_line() { envelope symbol.lookup.fuzzy "{\"mode\":\"syntax\",\"path\":$root_json,\"symbol\":\"hashmap\"}"; }
ours_exact() { session_ms "$exact"; }
ours_fuzzy() { session_ms "$fuzzy"; }
syntax_exact() { session_ms "$syntax_exact"; }
syntax_fuzzy() { session_ms "$syntax_fuzzy"; }
readtags_ms() { pinned_wall_ms "$cpus" readtags -t "$tags" HashMap; }
csearch_ms() { CSEARCHINDEX=$index pinned_wall_ms "$cpus" csearch -i hashmap; }
# A reference that answers nothing (a missing index) would be timed as a fast answer.
must_answer() {
  "$@" >/dev/null
  [ -s "$work/wall.out" ] || { echo "the reference $1 gave no answer" >&2; exit 1; }
}

for size in $sizes; do
  root=$(jdk_tree "$size")
  root_json=$(json_string "$root")
  exact=$(exact_line) fuzzy=$(fuzzy_line)
  syntax_exact=$(syntax_exact_line) syntax_fuzzy=$(syntax_fuzzy_line)
  tags=$work/tags.x$size index=$work/csearchindex.x$size
  echo "JDK x$size: $root, $(java_files "$root") .java files; building the ctags and cindex indexes" >&2
  (cd "$root" && ctags -R --languages=Java -f "$tags" .) 2>/dev/null
  CSEARCHINDEX=$index cindex "$root" >/dev/null 2>&1
  cpus=${cpu_sets%% *} must_answer readtags_ms
  cpus=${cpu_sets%% *} must_answer csearch_ms
  edit=$(find "$root" -name HashMap.java -path '*java/util/*' | head -n 1)
  for cpus in $cpu_sets; do
    echo "JDK x$size ($(java_files "$root") files), $(cores_label "$cpus") (taskset -c $cpus)," \
      "client on $client_cpus, medians of $rounds rounds"
    start_service "$cpus"
    open_session
    figure "system.warmup (every session's first)" "$(session_ms "$(envelope system.warmup "{\"path\":$root_json}")")"
    before=$(status_kib "$service_pid" VmRSS)
    figure "first exact lookup (builds index)" "$(ours_exact)"
    for _ in 2 3 4 5 6 7 8 9; do ours_exact >/dev/null; done
    read -r ours ref < <(interleave ours_exact readtags_ms)
    report "10th+ exact lookup" "$ours" readtags "$ref" "<=" 0.1
    figure "first fuzzy lookup" "$(ours_fuzzy)"
    for _ in 2 3 4 5 6 7 8 9; do ours_fuzzy >/dev/null; done
    read -r ours ref < <(interleave ours_fuzzy csearch_ms)
    report "10th+ fuzzy lookup" "$ours" "csearch -i" "$ref" "<=" 0.02
    after=$(status_kib "$service_pid" VmRSS)
    figure "first syntax exact lookup (builds index)" "$(syntax_exact)"
    for _ in 2 3 4 5 6 7 8 9; do syntax_exact >/dev/null; done
    read -r ours ref < <(interleave syntax_exact ours_exact)
    report "10th+ syntax exact lookup" "$ours" "regex mode" "$ref" "<=" 1.1
    for _ in 1 2 3 4 5 6 7 8 9; do syntax_fuzzy >/dev/null; done
    read -r ours ref < <(interleave syntax_fuzzy ours_fuzzy)
    report "10th+ syntax fuzzy lookup" "$ours" "regex mode" "$ref" "<=" 1.1
    syntax_after=$(status_kib "$service_pid" VmRSS)
    original=$work/original.java
    cp "$edit" "$original"
    bench_on_exit() { cat "$original" >"$edit"; }
    edits=()
    for ((i = 0; i < rounds; ++i)); do
      { cat "$original"; echo "class BenchEdit$i {"; } >"$edit"
      edits+=("$(ours_exact)")
    done
    bench_on_exit
    unset -f bench_on_exit
    figure "exact lookup after a 1-file edit" "$(printf '%s\n' "${edits[@]}" | median)" ms \
      "(no reference: readtags needs ctags -R again)"
    figure "resident growth for the index" "$(( (after - before) / 1024 ))" MiB \
      "(VmRSS of the service before the first lookup and after 20)"
    figure "resident growth for the syntax index" "$(( (syntax_after - after) / 1024 ))" MiB \
      "(VmRSS after the regex lookups and after the syntax ones)"
    if [ "$size" = 1 ]; then
      echo "  burst of 64 fuzzy lookups with a health probe:" \
        "$(taskset -c "$client_cpus" "$build_dir/bench_rtt" burst "$port" 64 "$fuzzy" "$(envelope system.health '{}')")"
    fi
    stop_service
  done
done
