#!/usr/bin/env bash
# Benchmark of the source scanner over the JDK class-library sources (~15k .java files),
# against ripgrep with the same two patterns in one pass (the reference: every ratio is to
# its wall time) and Universal Ctags. Warm cache, medians over RUNS runs (default 7).
#
#   bench/scan_bench.sh            BUILD=build-x RUNS=9 bench/scan_bench.sh
#
# Installs ripgrep and universal-ctags when missing (scripts/install-deps.sh),
# unpacks the JDK sources once to ${XDG_CACHE_HOME:-~/.cache}/vorn-bench (bench/jdk_sources.sh),
# builds bench_scan and vorn_adapter in BUILD (default build), and also times:
#   - a copy of the tree with "// café naïve – ü" before every 100th line (non-ASCII text
#     should cost little: target within 1.1x of the plain tree);
#   - one file with a line of 100,000 blanks and "x(", and one of 100,000 blanks and "("
#     (must take milliseconds: matching is linear in the line);
#   - the "repo.map" round trip over the socket, when the built service answers it.
# bench_scan runs four scans per process: the first one is cold (new threads, malloc arenas
# and page tables; glibc grows a thread's arena with an mprotect that stalls every other
# thread's page faults), the later ones are what a running service sees.
# Targets: scan <= 1.0x ripgrep's wall time, ctags >= 15x slower than the scan, peak
# memory of the scan <= 4x the bytes of the map it returns.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$repo/build}
case $build in /*) ;; *) build=$repo/$build ;; esac
runs=${RUNS:-7}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-bench

"$repo/scripts/install-deps.sh" ripgrep universal-ctags >/dev/null

mkdir -p "$cache"
here=$repo
. "$repo/bench/jdk_sources.sh"
unpack_jdk_sources "$cache/jdk"
if [ ! -f "$cache/jdk-accents/.complete" ]; then
  echo "Writing the accented copy to $cache/jdk-accents" >&2
  rm -rf "$cache/jdk-accents"
  python3 - "$cache/jdk" "$cache/jdk-accents" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
marker = "// café naïve – ü\n".encode()
for dirpath, dirnames, filenames in os.walk(src):
    out_dir = os.path.join(dst, os.path.relpath(dirpath, src))
    os.makedirs(out_dir, exist_ok=True)
    for name in filenames:
        with open(os.path.join(dirpath, name), "rb") as f:
            lines = f.read().split(b"\n")
        out = []
        for i, line in enumerate(lines, 1):
            if i % 100 == 0:
                out.append(marker.rstrip(b"\n"))
            out.append(line)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(b"\n".join(out))
PY
  touch "$cache/jdk-accents/.complete"
fi
mkdir -p "$cache/blanks"
python3 -c '
import sys
blanks = " " * 100000
open(sys.argv[1], "w").write(blanks + "x(\n" + blanks + "(\n")' "$cache/blanks/Blanks.java"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target bench_scan vorn_adapter >/dev/null

python3 - "$build" "$cache" "$runs" <<'PY'
import json, os, re, socket, statistics, subprocess, sys, time

build, cache, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
jdk = os.path.join(cache, "jdk")
out_dir = os.path.join(cache, "out")
os.makedirs(out_dir, exist_ok=True)
CLASS = r"\b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*)"
METHOD = (r"^\s*(public|protected|private)?\s*(static\s+)?([A-Za-z0-9_<>\[\], ?]+)\s+"
          r"([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*$")

def run_once(argv, out_path):
    """Wall seconds, peak resident KB and standard output of one run of argv."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):  # rg: 1 = no match
        sys.exit(f"{argv[0]} failed with status {status}")
    with open(out_path, "rb") as out:
        head = out.read(4096) if argv[0].endswith("bench_scan") else b""
    return wall, usage.ru_maxrss, head.decode(errors="replace")

def scan_figures(text):
    return {k: float(v) for k, v in (kv.split("=") for kv in text.split())}

class Series:
    """Medians over the runs of one measured command."""
    def __init__(self):
        self.walls, self.rss, self.first, self.warm = [], 0, [], []
    def add(self, wall, rss, head=""):
        self.walls.append(wall)
        self.rss = max(self.rss, rss)
        if head:
            self.figures = scan_figures(head)
            self.first.append(self.figures["first_ms"] / 1000)
            self.warm.append(self.figures["warm_ms"] / 1000)
    def wall(self):
        return statistics.median(self.walls)
    def cold(self):
        return statistics.median(self.first)
    def warmed(self):
        return statistics.median(self.warm)

def repo_map_round_trip(root):
    """Median seconds of a "repo.map" request and its answer over one connection, or None."""
    binary = os.path.join(build, "vorn_adapter")
    if not os.access(binary, os.X_OK):
        return None
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env = dict(os.environ, VORN_ADAPTER_ADDR=f"127.0.0.1:{port}")
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        ready = proc.stdout.readline()
        if b"listening" not in ready:
            return None
        conn = socket.create_connection(("127.0.0.1", port), timeout=120)
        reader = conn.makefile("rb")
        walls = []
        for i in range(runs):
            envelope = {"version": "v0", "request_id": f"b{i}", "trace_id": "bench",
                        "source": "bench", "target": "adapter", "action": "repo.map",
                        "payload": {"path": root}}
            start = time.perf_counter()
            conn.sendall((json.dumps(envelope) + "\n").encode())
            answer = reader.readline()
            walls.append(time.perf_counter() - start)
            if b'"status":"ok"' not in answer or b'"files":[{' not in answer:
                return None
        conn.close()
        return statistics.median(walls), len(answer)
    except OSError:
        return None
    finally:
        proc.kill()
        proc.wait()

# The commands take turns, so that a change in the machine's load hits them alike.
bench_scan = os.path.join(build, "bench_scan")
rg_argv = ["rg", "-n", "--no-ignore", "--hidden", "-g", "*.java", "-e", CLASS, "-e", METHOD, jdk]
rg, ours, accents, blanks, ctags = Series(), Series(), Series(), Series(), Series()
for i in range(runs):
    rg.add(*run_once(rg_argv, os.path.join(out_dir, "rg.txt")))
    # Four calls per process: the first is cold, the median of the other three is warm.
    ours.add(*run_once([bench_scan, jdk, "4"], os.path.join(out_dir, "scan.txt")))
    accents.add(*run_once([bench_scan, os.path.join(cache, "jdk-accents"), "4"],
                          os.path.join(out_dir, "scan.txt")))
    blanks.add(*run_once([bench_scan, os.path.join(cache, "blanks"), "4"],
                         os.path.join(out_dir, "scan.txt")))
    if i < 3:
        ctags.add(*run_once(["ctags", "-R", "--languages=Java", "--fields=+n", "-f", "-", jdk],
                            os.path.join(out_dir, "ctags.txt"))[:2])
round_trip = repo_map_round_trip(jdk)
rg_wall = rg.wall()

files = sum(1 for _, _, names in os.walk(jdk) for n in names if n.endswith(".java"))
size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(jdk)
           for n in names if n.endswith(".java"))
print(f"tree: {jdk}: {files} .java files, {size / 1e6:.0f} MB; medians of {runs} runs, warm cache")
print(f"{'':34} {'wall ms':>9} {'x ripgrep':>10} {'peak RSS MB':>12}")
def row(name, seconds, rss_kb):
    rss = f"{rss_kb / 1024:.1f}" if rss_kb else "-"
    print(f"{name:34} {seconds * 1000:9.1f} {seconds / rg_wall:10.2f} {rss:>12}")
row("ripgrep (reference)", rg_wall, rg.rss)
row("scan_repository, first call", ours.cold(), None)
row("scan_repository, warm call", ours.warmed(), ours.rss)
row("accented copy, first call", accents.cold(), None)
row("accented copy, warm call", accents.warmed(), None)
row("100k-blank lines, warm call", blanks.warmed(), None)
row("ctags", ctags.wall(), ctags.rss)
if round_trip:
    row("repo.map round trip (socket)", round_trip[0], None)
    print(f"  repo.map answer: {round_trip[1] / 1e6:.1f} MB of JSON")
else:
    print(f"{'repo.map round trip (socket)':34} {'n/a':>9}")
f = ours.figures
print(f"map: {int(f['files'])} files, {int(f['classes'])} classes, {int(f['methods'])} methods, "
      f"{f['map_bytes'] / 1e6:.1f} MB in memory")
print(f"scan / ripgrep: first call {ours.cold() / rg_wall:.2f}x, warm {ours.warmed() / rg_wall:.2f}x "
      f"(target <= 1.0, aim 0.5)")
print(f"ctags / scan: {ctags.wall() / ours.cold():.1f}x against the first call (target >= 15)")
print(f"accented / plain: first {accents.cold() / ours.cold():.2f}x, "
      f"warm {accents.warmed() / ours.warmed():.2f}x (target <= 1.1)")
print(f"peak RSS / map bytes: {ours.rss * 1024 / f['map_bytes']:.2f}x (target <= 4)")
print(f"100k-blank lines: {blanks.warmed() * 1000:.2f} ms")
PY
