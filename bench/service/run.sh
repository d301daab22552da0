#!/usr/bin/env bash
# Requests per second and resident memory of the running service, all on 127.0.0.1.
#
#   bench/service/run.sh [seconds-per-run]
#
# Starts a private MariaDB and the service (built in build/), then measures with wrk, 64 keep-alive
# connections:
#   floor     GET /                  the listener's own 404: no handler, no log line (the baseline)
#   misfit    GET /img/ad/12.gif     the handler's 404 for a path that fails the route pattern
#   lookup    GET /img/ad/<id>.jpg   the 404 after a database lookup that finds no row
# and the resident memory with 5,000 idle keep-alive connections open against the idle process.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
bin=${IMAGESERVER_BIN:-$root/build/bin/main/imageserver}
work=$(mktemp -d /tmp/imageserver-bench.XXXXXX)
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/mariadb" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. "$root/bench/service_setup.sh"
bench_mariadb bench
bench_service "$bin"

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$service_pid/status"; }
run_wrk() {
  wrk -t 4 -c 64 -d "${seconds}s" --latency "http://127.0.0.1:6001$1" | awk '/Requests\/sec/ {print $2}'
}

idle_rss=$(rss_kib)
floor=$(run_wrk /)
misfit=$(run_wrk /img/ad/12.gif)
lookup=$(run_wrk /img/ad/999999999.jpg)

held_rss=$(python3 "$root/bench/service/idle_connections.py" 5000 "$service_pid")
printf '%-8s %12s %8s\n' run "req/s" "ratio"
printf '%-8s %12s %8s\n' floor "$floor" 1.00
printf '%-8s %12s %8.2f\n' misfit "$misfit" "$(awk -v a="$misfit" -v b="$floor" 'BEGIN {print a / b}')"
printf '%-8s %12s %8.2f\n' lookup "$lookup" "$(awk -v a="$lookup" -v b="$floor" 'BEGIN {print a / b}')"
echo "RSS idle: ${idle_rss} KiB; with 5000 idle keep-alive connections: ${held_rss} KiB" \
  "($(( (held_rss - idle_rss) * 1024 / 5000 )) bytes per connection)"
