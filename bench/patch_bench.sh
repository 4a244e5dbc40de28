#!/bin/sh
# Benchmark of the search/replace patch: a 50 MiB file holding 10,000 occurrences of the
# search text is patched with apply_search_replace and copied with cp, on the same file
# system with a warm cache; prints the medians and the ratio.
#
# usage: bench/patch_bench.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to ./build)
set -eu

build_dir=${1:-build}
runs=${2:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
case $build_dir in /*) ;; *) build_dir=$here/$build_dir ;; esac

cmake -S "$here" -B "$build_dir" -DVORN_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_patch -j 4 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/patch_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# 10,000 blocks of 5,242 bytes (= 52,420,000 bytes) plus padding up to exactly 50 MiB;
# each block is Java-like filler lines and one line with the marker.
python3 - "$work/Big.java" <<'PY'
import sys
size = 50 * 1024 * 1024
count = 10000
block_size = 5242
marker = "    int value = OLD_MARKER_TOKEN;\n"
filler_line = "    // filler text for the patch benchmark, nothing to see here\n"
filler = (filler_line * (block_size // len(filler_line) + 1))[: block_size - len(marker)]
block = filler + marker
assert len(block) == block_size
body = block * count
body += "/" * (size - len(body) - 1) + "\n"
assert len(body) == size
with open(sys.argv[1], "w") as out:
    out.write(body)
PY

"$build_dir/bench_patch" "$work/Big.java" OLD_MARKER_TOKEN NEW_MARKER_TOKEN_LONGER "$runs"
