#!/usr/bin/env bash
# graph.calls benchmark on the TypeScript sources of real packages pinned in package.json
# (installed by the set-up into node_modules, never fetched here): the uncached round trip
# on the sources of rxjs against bench/graph_reference.mjs, the cached one against the bare
# fingerprint walk, and what opening the files that mention the query costs on the largest
# tree at hand (rxjs, mobx and typescript together); then bench_graph_modes: the textual and
# call_hierarchy modes against the call sites that the pinned typescript's checker finds.
#   bench/graph.sh [UNCACHED_RUNS [CACHED_RUNS [LARGE_SYMBOL]]]      (BUILD=build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
for package in rxjs mobx typescript; do
  if [ ! -f "node_modules/$package/package.json" ]; then
    echo "node_modules/$package is missing: run make deps" >&2
    exit 1
  fi
done

# The server leaves files below a node_modules folder out of workspace/symbol, so the
# packages are benchmarked from copies in the build folder.
projects="$build/bench-projects"
if [ ! -f "$projects/rxjs/package.json" ] || [ node_modules/.package-lock.json -nt "$projects/rxjs/package.json" ]; then
  rm -rf "$projects"
  mkdir -p "$projects/all"
  cp -r node_modules/rxjs "$projects/rxjs"
  cp -r node_modules/mobx "$projects/mobx"
  for package in rxjs mobx typescript; do cp -r "node_modules/$package" "$projects/all/$package"; done
fi

# The language servers that the references start leave folders in TMPDIR; give them one
# that goes away with the run.
bench_tmp=$(mktemp -d)
trap 'rm -rf "$bench_tmp"' EXIT
export TMPDIR=$bench_tmp

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target vorn_adapter bench_graph_calls bench_graph_modes \
  >/dev/null
PATH="$PWD/node_modules/.bin:$PATH" "$build/bench_graph_calls" "$build/vorn_adapter" \
  bench/graph_reference.mjs "$projects/rxjs/src" isFunction "${1:-5}" "${2:-50}" \
  "$projects/all" "${3:-dispose}"
# The two modes against the type checker's call sites, on rxjs and mobx (absolute roots:
# the answers name files relative to the root as given).
PATH="$PWD/node_modules/.bin:$PATH" "$build/bench_graph_modes" "$build/vorn_adapter" \
  bench/graph_checker.mjs "${MODE_RUNS:-3}" \
  "$(realpath "$projects/rxjs/src")" isFunction operate createOperatorSubscriber executeSchedule -- \
  "$(realpath "$projects/mobx/src")" die isObservableArray getAdministration allowStateChanges
