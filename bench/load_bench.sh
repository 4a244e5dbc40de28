#!/bin/sh
# Load benchmark of the service over 127.0.0.1: answers per second, p50/p99 round trip and
# the service's peak resident memory (VmHWM) for a lockstep, a mixed 1,000-connection and a
# slow-reader load, each next to the same load against an in-process line-echo reference.
#
# usage: bench/load_bench.sh [BUILD_DIR]   (BUILD_DIR defaults to ./build)
set -eu

build_dir=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vorn_adapter bench_load -j 4 >/dev/null

"$build_dir/bench_load" "$build_dir/vorn_adapter"
