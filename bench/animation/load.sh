#!/usr/bin/env bash
# GIF conversions under a memory budget, through the service: one large animation (the end-to-end test's
# 1000x1000 screen of coloured regions with a box moving over it, 60 frames) behind the test origin, and
# that many clients asking for it at once, each once; the builds given take turns, round by round.
#
#   bench/animation/load.sh [clients] [rounds]        (default: 60 clients, 1 round)
#
# Environment: BENCH_BUILDS (build directories, default build/), BENCH_MEMORY_MB (limits.memory_mb, default
# 512), BENCH_FRAMES (default 60), BENCH_LAUNCHER (a command the service is started through, such as
# `env LD_PRELOAD=...`). Prints per build and round: GIFs/s over the batch, its wall time, the
# statuses, whether every answer has the bytes of the first, and peak RSS (VmHWM).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
clients=${1:-60}
rounds=${2:-1}
builds=${BENCH_BUILDS:-$root/build}
memory_mb=${BENCH_MEMORY_MB:-512}
frames=${BENCH_FRAMES:-60}

. "$root/bench/service_setup.sh"
work=$(mktemp -d /tmp/imageserver-animation-load.XXXXXX)
service_pid="" origin_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; fi
  service_pid=""
}
cleanup() {
  stop_service
  [ -n "$origin_pid" ] && kill "$origin_pid" 2>/dev/null && wait "$origin_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/origin"
# The end-to-end test's generator (its database module is not needed to make the file).
python3 - "$root/tests/e2e" "$work/origin/large.gif" "$frames" <<'PY'
import sys, types
sys.path.insert(0, sys.argv[1])
for name in ("db", "pymysql"):
    sys.modules.setdefault(name, types.ModuleType(name))
from test_animation_load_e2e import large_gif
open(sys.argv[2], "wb").write(large_gif(1000, int(sys.argv[3])))
PY
bench_mariadb bench
python3 "$root/bench/budget/file_origin.py" "$work/origin" >"$work/origin.port" 2>"$work/origin.err" &
origin_pid=$!
for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
echo "INSERT INTO web_ad (id, image) VALUES (1, 'http://127.0.0.1:$(head -1 "$work/origin.port")/large.gif');" | bench_sql
echo "GIF: 1000x1000, $frames frames, $(stat -c %s "$work/origin/large.gif") bytes; $clients clients; memory_mb $memory_mb"

printf '%-40s %5s %7s %8s %-12s %5s %9s\n' build round GIFs/s wall_s statuses same peak_MiB
for round in $(seq 1 "$rounds"); do
  for build in $builds; do
    BENCH_SERVICE_CONFIG_EXTRA=$(printf 'limits:\n  memory_mb: %s' "$memory_mb") bench_service "$build/bin/main/imageserver" ${BENCH_LAUNCHER:-}
    result=$(python3 - "$clients" <<'PY'
import collections, concurrent.futures, http.client, sys, time
def get(_):
    conn = http.client.HTTPConnection("127.0.0.1", 6001, timeout=1200)
    try:
        conn.request("GET", "/img/ad/1.jpg")
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()
clients = int(sys.argv[1])
start = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(clients) as pool:
    answers = list(pool.map(get, range(clients)))
wall = time.monotonic() - start
statuses = ",".join(f"{s}x{n}" for s, n in sorted(collections.Counter(s for s, _ in answers).items()))
same = "yes" if all(b == answers[0][1] for _, b in answers) else "NO"
print(f"{clients / wall:7.3f} {wall:8.1f} {statuses:<12} {same:>5}")
PY
)
    peak=$(awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$service_pid/status" 2>/dev/null || echo "?")
    printf '%-40s %5s %s %9s\n' "$build" "$round" "$result" "$peak"
    stop_service
    exec 9>&-
  done
done
