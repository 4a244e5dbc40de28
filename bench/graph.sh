#!/usr/bin/env bash
# graph.calls benchmark on the TypeScript sources of real packages pinned in package.json
# (installed by the set-up into node_modules, never fetched here), with the service and its
# references pinned to the same CPUs (2 cores, then 6) and the client on its own:
# bench_graph_calls times both modes (textual and call_hierarchy), uncached and cached, on the
# sources of rxjs against a raw language-server client (bench/graph_reference.mjs, the same
# server and messages; warm: the same client asking its running server again) and the cached
# answer against a cached "symbol.lookup" round trip, then what opening the files that
# mention the query costs on the largest tree at hand (rxjs, mobx and typescript together);
# then bench_graph_modes: the textual and call_hierarchy modes against the call sites that
# the pinned typescript's checker finds (MODES=0 leaves it out).
#
#   bench/graph.sh [ROUNDS [CACHED_RUNS [LARGE_SYMBOL]]]     (settings: bench/common.sh)
# Targets: uncached at most 1.05x the raw client; cached at most 1.1x a cached lookup.
set -euo pipefail
. "$(dirname "$0")/common.sh"
cd "$here"
for package in rxjs mobx typescript; do
  if [ ! -f "node_modules/$package/package.json" ]; then
    echo "node_modules/$package is missing: the set-up installs it" >&2
    exit 1
  fi
done

# The server leaves files below a node_modules folder out of workspace/symbol, so the
# packages are benchmarked from copies in the build folder.
projects="$build_dir/bench-projects"
if [ ! -f "$projects/rxjs/package.json" ] || [ node_modules/.package-lock.json -nt "$projects/rxjs/package.json" ]; then
  rm -rf "$projects"
  mkdir -p "$projects/all"
  cp -r node_modules/rxjs "$projects/rxjs"
  cp -r node_modules/mobx "$projects/mobx"
  for package in rxjs mobx typescript; do cp -r "node_modules/$package" "$projects/all/$package"; done
fi

# The language servers leave folders in TMPDIR; give them one that goes away with the run.
export TMPDIR=$work

build_targets vorn_adapter bench_graph_calls bench_graph_modes
export PATH="$PWD/node_modules/.bin:$PATH" CLIENT_CPUS=$client_cpus
for cpus in $cpu_sets; do
  echo "$(cores_label "$cpus") (taskset -c $cpus), client on $client_cpus"
  SERVICE_CPUS=$cpus "$build_dir/bench_graph_calls" "$build_dir/vorn_adapter" \
    bench/graph_reference.mjs "$(realpath "$projects/rxjs/src")" isFunction "${1:-5}" "${2:-20}" \
    "$projects/all" "${3:-dispose}"
  # The two modes against the type checker's call sites, on rxjs and mobx (absolute roots:
  # the answers name files relative to the root as given).
  if [ "${MODES:-1}" != 0 ]; then
    SERVICE_CPUS=$cpus "$build_dir/bench_graph_modes" "$build_dir/vorn_adapter" \
      bench/graph_checker.mjs "${MODE_RUNS:-3}" \
      "$(realpath "$projects/rxjs/src")" isFunction operate createOperatorSubscriber executeSchedule -- \
      "$(realpath "$projects/mobx/src")" die isObservableArray getAdministration allowStateChanges
  fi
done
