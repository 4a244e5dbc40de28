#!/bin/sh
# The lookups served from the kept index against ripgrep searching the same tree for the
# scanner's two patterns (output to a file), on the JDK sources and on ten copies of them,
# with all cores and pinned to two (taskset -c 0,1).
#
#   reference: rg -n --no-ignore --hidden -g '*.java' -e CLASS -e METHOD ROOT > FILE,
#              median of RUNS, measured in the same run
#   first:     the first "symbol.lookup" of the root (walks, reads and watches the tree)
#   tenth:     the tenth exact and fuzzy lookup on an unchanged tree
#   edit:      a lookup right after one file was rewritten (median of RUNS edits)
#   memory:    what the index keeps for the root against the size of its "repo.map" data
#
# Targets on an unchanged tree: exact at most 0.02x ripgrep, fuzzy at most 0.05x; after a
# one-file edit at most 0.05x; the index at most 1.5x the "repo.map" data.
#
# The JDK sources come from the JDK's src.zip (bench/jdk_sources.sh), unpacked once into the
# cache folder with its tenfold copy beside it.
#
# usage: bench/kept_bench.sh [BUILD_DIR] [RUNS]   (BUILD_DIR: ./build)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac
runs=${2:-5}

"$here/scripts/install-deps.sh" ripgrep >/dev/null

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench
. "$here/bench/jdk_sources.sh"
jdk=$cache/jdk-kept
unpack_jdk_sources "$jdk"
jdk10=$cache/jdk-kept-x10
if [ ! -f "$jdk10/.copied" ]; then
  rm -rf "$jdk10"
  mkdir -p "$jdk10"
  for i in 0 1 2 3 4 5 6 7 8 9; do cp -r "$jdk" "$jdk10/copy$i"; done
  rm -f "$jdk10"/copy*/.complete
  touch "$jdk10/.copied"
fi

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_kept_lookup -j 8 >/dev/null

class_pattern='\b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*)'
method_pattern='^\s*(public|protected|private)?\s*(static\s+)?([A-Za-z0-9_<>\[\], ?]+)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*$'
out=$(mktemp "${TMPDIR:-/tmp}/kept_bench_rg.XXXXXX")
trap 'rm -f "$out"' EXIT INT TERM

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rg_ms() {
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    $pin rg -n --no-ignore --hidden -g '*.java' -e "$class_pattern" -e "$method_pattern" "$1" >"$out" || true
    echo $(( ($(date +%s%N) - start) / 1000 ))
  done | median | awk '{ printf "%.2f", $1 / 1000 }'
}
field() { echo "$2" | sed -n "s/^$1=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

one() {
  tree=$1 label=$2
  edit=$(find "$tree" -name HashMap.java -path '*java/util/*' | head -n 1)
  reference=$(rg_ms "$tree")
  result=$($pin "$build_dir/bench_kept_lookup" "$tree" HashMap hashmap "$edit" "$runs")
  echo "$label, $cpus: ripgrep ${reference} ms"
  for name in first_exact tenth_exact tenth_fuzzy edit_exact edit_fuzzy; do
    ms=$(field "${name}_ms" "$result")
    printf '  %-12s %10s ms  %sx ripgrep\n' "$name" "$ms" "$(ratio "$ms" "$reference")"
  done
  printf '  %-12s %10s ms  %sx ripgrep (every lookup before the index)\n' full_scan \
    "$(field scan_ms "$result")" "$(ratio "$(field scan_ms "$result")" "$reference")"
  bytes=$(field index_bytes "$result") answer=$(field repo_map_bytes "$result")
  echo "  memory: index $bytes bytes, resident growth $(field resident_growth_bytes "$result") bytes," \
    "repo.map data $answer bytes: $(ratio "$bytes" "$answer")x the answer ($(field kept "$result" | cut -d' ' -f1))"
}

for pin in "" "taskset -c 0,1"; do
  if [ -z "$pin" ]; then cpus="all $(nproc) cores"; else cpus="pinned to 2 cores"; fi
  one "$jdk" "JDK sources ($(find "$jdk" -name '*.java' | wc -l) files)"
  one "$jdk10" "JDK sources x10 ($(find "$jdk10" -name '*.java' | wc -l) files)"
done
