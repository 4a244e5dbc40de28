#!/usr/bin/env bash
# The syntax map against each language's own parser, and its speed against ctags.
#
#   exactness: the declarations (path, kind, name, line, end_line, container) of the map
#              against those of javac's tree API (the JDK 17 sources), the TypeScript
#              compiler's parser (rxjs's TypeScript sources, the typescript package's
#              lib/*.js) and Python's ast (the Python 3.11 standard library): found,
#              ours only, missed, and found over each side against the 99.9% targets, with
#              the first differences of each side
#   speed:     the first syntax map of the JDK as a client sees it: a new service per round,
#              pinned to two CPUs (taskset -c $CPUS, default 2,6), asked "repo.map" with
#              "mode":"syntax" over TCP by a client on its own CPU (from the request's first
#              byte to the answer's line feed), taking turns with
#              taskset -c $CPUS ctags -R --languages=Java -f FILE; medians of ROUNDS (or RUNS).
#              Then the same map in one process (bench_syntax_map time), for the engine's share.
#
# Target: the round trip at most 1.0x ctags.
#
# The JDK sources come from the JDK 17 src.zip (bench/jdk_sources.sh), unpacked once into the
# cache folder; the parsers' programs are in bench/syntax_reference.
#
#   bench/syntax_bench.sh [SHOWN]     ROUNDS=5 CPUS=2,6 bench/syntax_bench.sh   (settings: bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
shown=${1:-8}
cpu_sets=${CPUS:-$cpu_sets}
rounds=${RUNS:-$rounds}

need_program ctags universal-ctags
need_program javac openjdk-17-jdk-headless
need_program python3 python3
build_targets vorn_adapter bench_rtt bench_syntax_map

jdk=$cache/jdk-syntax
unpack_jdk_sources "$jdk"
python_lib=/usr/lib/python3.11
python=$(command -v python3.11 || command -v python3)

refs=$here/bench/syntax_reference
javac_home=/usr/lib/jvm/java-17-openjdk-amd64

# The files the map reads below $1 with the extensions $2 (an egrep pattern), relative.
list_files() {
  (cd "$1" && find . \( -name node_modules -o -name '.?*' \) -prune -o -type f -print |
    sed 's|^\./||' | grep -E "\.($2)\$" | LC_ALL=C sort) > "$3"
}

compare() {  # NAME ROOT EXTENSIONS REFERENCE-COMMAND...
  name=$1 root=$2 extensions=$3
  shift 3
  list_files "$root" "$extensions" "$work/$name.list"
  "$build_dir/bench_syntax_map" dump "$root" > "$work/$name.ours"
  "$@" "$root" "$work/$name.list" > "$work/$name.ref"
  "$python" "$refs/compare.py" "$name" "$work/$name.ours" "$work/$name.ref" "$shown"
}

mkdir -p "$work/java"
"$javac_home/bin/javac" -d "$work/java" "$refs/JavaDeclarations.java"
compare jdk17 "$jdk" java "$javac_home/bin/java" -Xmx4g -cp "$work/java" JavaDeclarations
compare rxjs "$here/node_modules/rxjs/src" 'ts|tsx|mts|cts' \
  node "$refs/script_declarations.mjs" "$here/node_modules"
mkdir -p "$work/tslib"
cp "$here"/node_modules/typescript/lib/*.js "$work/tslib/"
compare typescript-lib "$work/tslib" js node "$refs/script_declarations.mjs" "$here/node_modules"
compare python311 "$python_lib" py "$python" "$refs/python_declarations.py"

# One first map: a new service, so nothing of the tree is kept; its start is not timed.
first_map_ms() {
  start_service "$cpus"
  rtt_ms "$map_line"
  stop_service
}
ctags_ms() { pinned_wall_ms "$cpus" ctags -R --languages=Java -f "$work/tags" "$jdk"; }

map_line=$(envelope repo.map "{\"mode\":\"syntax\",\"path\":$(json_string "$jdk")}")
for cpus in $cpu_sets; do
  echo "JDK 17 ($(java_files "$jdk") files), service and ctags on $(cores_label "$cpus") (taskset -c $cpus)," \
    "client on $client_cpus, medians of $rounds rounds"
  read -r ours ref < <(interleave first_map_ms ctags_ms)
  report "first syntax repo.map round trip" "$ours" ctags "$ref" "<=" 1.0
  in_process=$(for _ in $(seq 1 "$rounds"); do
    taskset -c "$cpus" "$build_dir/bench_syntax_map" time "$jdk" | sed -n 's/^first_map_s=\([0-9.]*\).*/\1/p'
  done | median)
  figure "first syntax map in one process" "$(awk -v s="$in_process" 'BEGIN { printf "%.3f", s * 1000 }')" ms \
    "(bench_syntax_map time, no wire)"
done
