#!/usr/bin/env bash
# Runs every fuzz target in the build folder $1 for a fixed number of inputs over its seed
# corpus fuzz/corpus/<target>; a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
runs=${FUZZ_RUNS:-20000}
status=0
for target in "$build"/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name%_fuzzer}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $name: $runs runs"
  if ! "$target" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/" "$work" 2>"$build/$name.log"; then
    tail -40 "$build/$name.log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
