#!/bin/sh
# Memory benchmark of the service over 127.0.0.1: peak and settled memory against the input
# of four loads (unfinished lines, large envelopes, unread answers, concurrent lookups), and
# "system.health" latency on a fresh connection while each runs, against the idle service.
#
# usage: bench/memory_bench.sh [BUILD_DIR]   (BUILD_DIR defaults to ./build)
set -eu

build_dir=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vorn_adapter bench_memory -j 4 >/dev/null

"$build_dir/bench_memory"
