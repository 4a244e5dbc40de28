#!/bin/sh
# The syntax map against each language's own parser, and its speed against ctags.
#
#   exactness: the declarations (path, kind, name, line, end_line, container) of the map
#              against those of javac's tree API (the JDK 17 sources), the TypeScript
#              compiler's parser (rxjs's TypeScript sources, the typescript package's
#              lib/*.js) and Python's ast (the Python 3.11 standard library): found,
#              ours only, missed, and found over each side against the 99.9% targets, with
#              the first differences of each side
#   speed:     the first syntax map of the JDK in a process, pinned to two CPUs
#              (taskset -c $CPUS, default 2,6), against ctags -R --languages=Java on the same
#              CPUs; median of RUNS
#
# The JDK sources come from the JDK 17 src.zip (bench/jdk_sources.sh), unpacked once into the
# cache folder; the parsers' programs are in bench/syntax_reference.
#
# usage: bench/syntax_bench.sh [BUILD_DIR] [RUNS] [SHOWN]   (BUILD_DIR: ./build)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac
runs=${2:-3}
shown=${3:-8}
cpus=${CPUS:-2,6}

"$here/scripts/install-deps.sh" universal-ctags openjdk-17-jdk-headless python3 >/dev/null

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench
. "$here/bench/jdk_sources.sh"
jdk=$cache/jdk-syntax
unpack_jdk_sources "$jdk"
python_lib=/usr/lib/python3.11
python=$(command -v python3.11 || command -v python3)

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_syntax_map -j 8 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/syntax_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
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

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=$(for _ in $(seq 1 "$runs"); do
  taskset -c "$cpus" "$build_dir/bench_syntax_map" time "$jdk" | sed -n 's/^first_map_s=\([0-9.]*\).*/\1/p'
done | median)
ctags=$(for _ in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  taskset -c "$cpus" ctags -R --languages=Java -f "$work/tags" "$jdk"
  echo $(( ($(date +%s%N) - start) / 1000000 ))
done | median | awk '{ printf "%.3f", $1 / 1000 }')
echo "speed (JDK 17, taskset -c $cpus, median of $runs): syntax_map_first_s=$ours ctags_s=$ctags" \
  "ratio=$(awk -v a="$ours" -v b="$ctags" 'BEGIN { printf "%.2f", a / b }') (target: at most 1.00)"
