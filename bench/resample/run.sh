#!/usr/bin/env bash
# Resampling benchmark on real photos, with libvips' Lanczos-3 reduce of the same pictures as the baseline.
#
#   bench/resample/run.sh [build-dir]
#
# Installs Debian's mate-backgrounds (the photos) and libvips-tools (the baseline) when they are missing,
# builds resample_bench, runs it, and prints per case: ns per destination pixel on 1 thread and on all, the
# speed-up over the plain reference and from threads, and vips reduce on 1 thread and on all (vips runs on an
# uncompressed .v copy, so no shrink-on-load applies; the time of `vips crop` of the same file to the output's
# size, which opens the same input and writes an output as large as the reduce's, is subtracted). Also the
# share of decode, resample and encode in the width-300 JPEG request.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-resample}
photos=/usr/share/backgrounds/mate
small=$photos/nature/Garden.jpg                   # 2560x1600, 4:2:0
large=$photos/abstract/Elephants_5640x3172.jpg    # 5640x3172, 4:2:0

missing=()
for pkg in mate-backgrounds libvips-tools; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" resample_bench >/dev/null

work=$(mktemp -d /tmp/resample-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/resample/resample_bench" "$small" "$large" --benchmark_format=json \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null

# vips: best of 9 wall-clock runs of one command, in ms.
best_ms() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(9):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = (time.perf_counter() - t) * 1000
    best = d if best is None else min(best, d)
print(f"{best:.2f}")
PY
}
vips copy "$small" "$work/small.v"
vips copy "$large" "$work/large.v"
: >"$work/vips.txt"
vips_case() {  # name source.v xshrink yshrink out-width out-height
  for threads in 1 all; do
    if [ "$threads" = 1 ]; then export VIPS_CONCURRENCY=1; else unset VIPS_CONCURRENCY; fi
    floor=$(best_ms vips crop "$2" "$work/out.v" 0 0 "$5" "$6")
    total=$(best_ms vips reduce "$2" "$work/out.v" "$3" "$4" --kernel lanczos3)
    echo "$1 $threads $floor $total" >>"$work/vips.txt"
  done
  unset VIPS_CONCURRENCY
}
vips_case width300 "$work/small.v" "$(python3 -c 'print(2560/300)')" "$(python3 -c 'print(1600/188)')" 300 188
vips_case width1000 "$work/large.v" "$(python3 -c 'print(5640/1000)')" "$(python3 -c 'print(3172/561)')" 1000 561
# fill 100x100 of the 2560x1600 photo: crop 1600x1600 at column 480, then reduce by 16.
vips crop "$work/small.v" "$work/square.v" 480 0 1600 1600
vips_case fill100x100 "$work/square.v" 16 16 100 100

python3 - "$work/bench.json" "$work/vips.txt" <<'PY'
import json, re, sys
runs = {re.sub(r"/(iterations:\d+|real_time)", "", b["name"]): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
vips = {}
for line in open(sys.argv[2]):
    name, threads, floor, total = line.split()
    vips[(name, threads)] = max(0.0, float(total) - float(floor))

def ms(b):
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]

print(f"{'case':44} {'ns/px 1t':>9} {'ns/px all':>9} {'vs ref':>7} {'threads':>7} {'ms 1t':>7} {'vips 1t':>8} {'ms all':>7} {'vips all':>8}")
for name in ("width300", "width1000", "fill100x100"):
    for form in ("ycbcr420", "rgb"):
        key = next(k for k in runs if k.startswith(f"fast/{name}/") and f"/{form}/threads:1" in k)
        base = key.removeprefix("fast/").removesuffix("/threads:1")
        one, all_ = runs[key], runs[f"fast/{base}/threads:all"]
        ref = runs[f"reference/{base}/threads:1"]
        px = one["dst_px"]
        print(f"{base:44} {ms(one)*1e6/px:9.1f} {ms(all_)*1e6/px:9.1f} {ms(ref)/ms(one):6.1f}x {ms(one)/ms(all_):6.1f}x "
              f"{ms(one):7.2f} {vips[(name,'1')]:8.2f} {ms(all_):7.2f} {vips[(name,'all')]:8.2f}")
dec = ms(runs["decode/2560x1600"])
res = ms(next(v for k, v in runs.items() if k.startswith("fast/width300/") and "ycbcr420/threads:1" in k))
enc = ms(runs["encode/width300"])
tot = dec + res + enc
print(f"\nwidth-300 JPEG request on 1 thread: decode {dec:.1f} ms ({100*dec/tot:.0f}%), "
      f"resample {res:.1f} ms ({100*res/tot:.0f}%), encode {enc:.1f} ms ({100*enc/tot:.0f}%)")
PY
