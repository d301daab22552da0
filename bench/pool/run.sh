#!/usr/bin/env bash
# The connection storm: many clients ask for one small picture (an 8x8 PNG behind the test origin) while
# the database allows few connections (max_connections 151, MariaDB's default). For each build and each
# pool configuration: requests/s, p50/p99, the statuses, and the new server connections per answered
# request (the server's `Connections` status variable, which counts refused logins too, before and after).
#
#   bench/pool/run.sh [seconds-per-run]
#
# Environment: BENCH_BUILD (build directory, default build/), BENCH_SERVICE_BIN (the binary, default the
# build's), BENCH_BASELINE_BIN (another build, measured in the same run right after each run of the first),
# BENCH_CONFIGS (pool settings per run, "default" for none, else comma-separated key=value for the mysql
# section; default "default max_open=64,max_idle=64"), BENCH_CLIENTS (default 1000), BENCH_MAX_CONNECTIONS
# (default 151), BENCH_SERVICE_CPUS and BENCH_LOAD_CPUS (taskset lists; unpinned by default). Best in a
# network namespace of its own: `ip netns exec NAME bench/pool/run.sh`.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=$(realpath "${BENCH_BUILD:-$root/build}")
configs=${BENCH_CONFIGS:-default max_open=64,max_idle=64}
clients=${BENCH_CLIENTS:-1000}
max_connections=${BENCH_MAX_CONNECTIONS:-151}
dpkg -s wrk >/dev/null 2>&1 || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk; }
if [ -z "${BENCH_SERVICE_BIN:-}" ]; then ninja -C "$build" imageserver >/dev/null; fi
bins=("new=${BENCH_SERVICE_BIN:-$build/bin/main/imageserver}")
[ -n "${BENCH_BASELINE_BIN:-}" ] && bins+=("base=$BENCH_BASELINE_BIN")

. "$root/bench/service_setup.sh"
service_cpus=${BENCH_SERVICE_CPUS:-}
load_cpus=${BENCH_LOAD_CPUS:-}

work=$(mktemp -d /tmp/imageserver-pool-bench.XXXXXX)
service_pid="" origin_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; fi
  service_pid=""
  exec 9>&-
}
cleanup() {
  stop_service
  [ -n "$origin_pid" ] && kill "$origin_pid" 2>/dev/null && wait "$origin_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

mkdir -p "$work/origin"
python3 -c "import sys; sys.path.insert(0, '$root/tests/e2e'); import pictures; open(sys.argv[1], 'wb').write(pictures.png(8, 8))" \
  "$work/origin/p.png"
bench_mariadb bench
bench_sql "SET GLOBAL max_connections = $max_connections"
bench_origin "$work/origin" "$load_cpus"
bench_sql "INSERT INTO web_ad (id, image) VALUES (1, '$origin/p.png')"

cat >"$work/statuses.lua" <<'LUA'
local threads = {}
function setup(thread) threads[#threads + 1] = thread end
function init(args) statuses = {} end
function response(status, headers, body) statuses[status] = (statuses[status] or 0) + 1 end
function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for s, n in pairs(t:get("statuses")) do total[s] = (total[s] or 0) + n end
  end
  local parts, answered = {}, 0
  for s, n in pairs(total) do parts[#parts + 1] = s .. ":" .. n; answered = answered + n end
  io.write(string.format("RESULT %d %.1f %.1f %.1f %s errors=%d\n", answered,
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    table.concat(parts, ","), summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

logins() { bench_sql "SHOW GLOBAL STATUS LIKE 'Connections'" | awk 'NR == 2 { print $2 }'; }
echo "max_connections $max_connections, $clients clients, ${seconds}s a run, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-26s %8s %8s %8s %8s %-28s %9s %s\n' build config answered req/s p50_ms p99_ms statuses logins logins/req
for config in $configs; do
  for entry in "${bins[@]}"; do
    name=${entry%%=*} bin=${entry#*=}
    extra=""
    if [ "$config" != default ]; then
      extra=$(tr ',' '\n' <<<"$config" | sed 's/=/: /; s/^/  /')  # more keys of the mysql section
    fi
    launcher=()
    [ -n "$service_cpus" ] && launcher=(taskset -c "$service_cpus")
    BENCH_SERVICE_CONFIG_EXTRA=$extra bench_service "$bin" "${launcher[@]}"
    before=$(logins)
    line=$(bench_pin "$load_cpus" wrk -t8 -c"$clients" -d"${seconds}s" --timeout 60s -s "$work/statuses.lua" \
      "http://127.0.0.1:6001/img/ad/1.png" | grep '^RESULT' || echo "RESULT 0 0 0 0 none errors=?")
    after=$(logins)
    read -r _ answered rps p50 p99 statuses errors <<<"$line"
    per=$(awk -v n="$((after - before))" -v a="$answered" 'BEGIN { printf "%.4f", (a > 0 ? n / a : 0) }')
    printf '%-5s %-26s %8s %8s %8s %8s %-28s %9s %s\n' "$name" "$config" "$answered" "$rps" "$p50" "$p99" \
      "$statuses $errors" "$((after - before))" "$per"
    failed=$(grep -c '获取图片失败' "$work/svc/log" || true)
    [ "$failed" -gt 0 ] && echo "      $failed lookups failed, e.g. $(grep -m1 '获取图片失败' "$work/svc/log" | cut -d' ' -f4-)"
    stop_service
  done
done
