#!/usr/bin/env bash
# Load and soak test of the running service, all on 127.0.0.1 (not part of the test command):
#
#   bench/soak/run.sh [seconds] [warm-up seconds]       (defaults 180 and 30)
#   SOAK_MALLOC=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 bench/soak/run.sh    preloads that allocator
# (the service links jemalloc; a sanitizer build or a build without it runs on glibc's malloc)
#
# Starts a private MariaDB, the local origin and the service (built in build-rel or $IMAGESERVER_BIN),
# then runs four wrk clients at once, 64 connections each (256 in all), one per kind of request:
#   valid    stored pictures (PNG, JPEG, GIF, BMP, WebP; some resized)       must answer 200
#   route    paths that fail the route pattern                                must answer 404
#   unknown  ids with no row                                                  must answer 404
#   broken   sources cut off, missing, not pictures, or declaring 30000²      must answer 400
# Prints each client's requests, statuses and latency percentiles, and the resident memory after the
# warm-up and after the run. Fails on any other status, a socket error, or the service going away.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-180}
warmup=${2:-30}
bin=${IMAGESERVER_BIN:-$root/build-rel/bin/main/imageserver}
work=$(mktemp -d /tmp/imageserver-soak.XXXXXX)
service_pid="" origin_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$origin_pid" ] && kill "$origin_pid" 2>/dev/null && wait "$origin_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/mariadb" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$root/bench/service_setup.sh"
bench_mariadb soak

# Source pictures: small generated ones and the decoder fixtures.
mkdir -p "$work/files"
fixtures=$root/tests/decode/fixtures
cp "$fixtures"/{ycbcr420.jpg,rgba.png,pal8.bmp,lossy.webp,animated.gif,cap.png} "$work/files/"
PYTHONPATH="$root/tests/e2e:$root/tests/fault" python3 - "$work/files" <<'PY'
import sys
import hostile_pictures, pictures
out = sys.argv[1]
open(f"{out}/p.png", "wb").write(pictures.png(320, 240))
open(f"{out}/huge.jpg", "wb").write(hostile_pictures.jpeg())
open(f"{out}/text.png", "wb").write(b"not a picture at all\n" * 10)
PY
python3 "$root/tests/servers/origin.py" "$work/files" >"$work/origin.port" 2>/dev/null </dev/null &
origin_pid=$!
for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
origin="http://127.0.0.1:$(head -n 1 "$work/origin.port")"

valid=(p.png ycbcr420.jpg rgba.png pal8.bmp lossy.webp animated.gif)
broken=(cut/p.png status/404 text.png huge.jpg cap.png missing.png)
rows=""
for i in "${!valid[@]}"; do rows+="($((100 + i)), '$origin/${valid[$i]}'),"; done
for i in "${!broken[@]}"; do rows+="($((200 + i)), '$origin/${broken[$i]}'),"; done
bench_sql "INSERT INTO web_ad (id, image) VALUES ${rows%,}"

{
  for i in "${!valid[@]}"; do
    echo "/img/ad/$((100 + i)).jpg"
    echo "/img/ad/$((100 + i)).png?width=100"
    echo "/img/ad/$((100 + i)).webp?width=64&height=64&fit=cover"
  done
} >"$work/valid.paths"
printf '%s\n' /img/ad/12.gif /img/ad/ /img/x/y/z.png /img/ad/1.jpg.x "/img/ad/a%20b.png" >"$work/route.paths"
for i in $(seq 1 50); do echo "/img/ad/$((900000 + i)).jpg"; echo "/img/nosuch/$i.png"; done >"$work/unknown.paths"
for i in "${!broken[@]}"; do echo "/img/ad/$((200 + i)).png"; done >"$work/broken.paths"

bench_service "$bin" env LD_PRELOAD="${SOAK_MALLOC:-}"

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$service_pid/status"; }
load() {  # seconds, then writes one result line per kind to $work/KIND.out
  local pids=()
  for kind in valid route unknown broken; do
    SOAK_PATHS="$work/$kind.paths" wrk -t 2 -c 64 -d "${1}s" --timeout 30s -s "$root/bench/soak/statuses.lua" \
      http://127.0.0.1:6001 >"$work/$kind.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

load "$warmup"
warm_rss=$(rss_kib)
load "$seconds"
after_rss=$(rss_kib)

status=0
declare -A expected=([valid]=200 [route]=404 [unknown]=404 [broken]=400)
for kind in valid route unknown broken; do
  line=$(grep '^SOAK ' "$work/$kind.out" || echo "SOAK no result")
  printf '%-8s %s\n' "$kind" "${line#SOAK }"
  statuses=$(sed -n 's/.*statuses=//p' <<<"$line")
  if [ "$statuses" != "${expected[$kind]}=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$line")" ] ||
    ! grep -q ' errors=0 ' <<<"$line"; then
    echo "  unexpected: every answer must be ${expected[$kind]}, without socket errors" >&2
    status=1
  fi
done
kill -0 "$service_pid" 2>/dev/null || { echo "the service went away" >&2; status=1; }
echo "RSS after warm-up: ${warm_rss} KiB; after the run: ${after_rss} KiB" \
  "($(awk -v a="$after_rss" -v b="$warm_rss" 'BEGIN {printf "%+.1f%%", (a - b) * 100 / b}'))"
grep -q jemalloc "/proc/$service_pid/maps" && echo "malloc: jemalloc" || echo "malloc: glibc"
exit $status
