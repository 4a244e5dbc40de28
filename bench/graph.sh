#!/usr/bin/env bash
# graph.calls benchmark on the TypeScript sources of a real package (rxjs 7.8.2): the
# uncached round trip against bench/graph_reference.mjs, the cached one against the bare
# fingerprint walk. The package is installed once into a cache folder outside the repo.
#   bench/graph.sh [UNCACHED_RUNS [CACHED_RUNS]]      (BUILD=build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cache=${VORN_BENCH_CACHE:-$HOME/.cache/vorn-bench}

if [ ! -f "$cache/rxjs/node_modules/rxjs/package.json" ]; then
  mkdir -p "$cache/rxjs"
  npm install --prefix "$cache/rxjs" rxjs@7.8.2 --no-save --no-package-lock --ignore-scripts \
    --no-audit --no-fund --loglevel=error
fi
# The server leaves symbols of files below a node_modules folder out of workspace/symbol,
# so the package is benchmarked from a copy outside it.
project="$cache/rxjs-project"
if [ ! -f "$project/package.json" ]; then
  cp -r "$cache/rxjs/node_modules/rxjs" "$project"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target vorn_adapter bench_graph_calls >/dev/null
PATH="$PWD/node_modules/.bin:$PATH" "$build/bench_graph_calls" "$build/vorn_adapter" \
  bench/graph_reference.mjs "$project" isFunction "$@"
