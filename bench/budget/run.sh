#!/usr/bin/env bash
# The memory budget under load: one 100-megapixel JPEG of noise (10000 x 10000) behind the test origin, and
# wrk asking for width=300 of it with 4, 16, 64, 200 and 1,000 connections, for each configuration given.
#
#   bench/budget/run.sh [seconds-per-run]
#
# Environment: BENCH_BUILD (build directory, default build/), BENCH_SERVICE_BIN (the service's binary, default
# the build's), BENCH_CONFIGS (a list of limits.memory_mb
# values, "default" for none; default "1024 default"), BENCH_CLIENTS (default "4 16 64 200 1000"),
# BENCH_CGROUP (a memory cgroup v1 directory to run the service in, for example one with a 6 GB limit; it
# must exist), BENCH_SERVICE_CPUS and BENCH_LOAD_CPUS (taskset lists; unpinned by default), BENCH_ORIGIN
# ("nginx": nginx with 4 workers and a backlog of 4096 serves the picture instead of file_origin.py),
# BENCH_SMALL_CLIENTS (that many connections asking for width=32 of a 64 x 64 JPEG beside the flood, on a line
# "small" of their own; none by default). After each run: the download failures the log names, by cause, and
# every failure line by its text. BENCH_KEEP_LOGS (a directory) keeps there, for each run, the service's log,
# nginx's error log, wrk's RESULT lines, and the network's state before and after and every 5 s.
# BENCH_PORTS=N (only inside a network namespace of the run's own) narrows that namespace's ephemeral port
# range to N ports 3 s into each run, after wrk connected, and restores it after: a shortage of local ports
# for the service's downloads (with the nginx origin some 125 connections are open at once).
# Prints per run: connections, requests/s, p50/p99 latency of the answered requests, the statuses, peak RSS
# (VmHWM) and whether the service is still alive. A run lasts max(seconds, connections / 16 s); with a
# thousand connections most wait their turn for longer than that, so its latencies are those of the front of
# the queue, and wrk's closing of the rest at the end exercises the gone-client path.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
build=$(realpath "${BENCH_BUILD:-$root/build}")
configs=${BENCH_CONFIGS:-1024 default}
clients=${BENCH_CLIENTS:-4 16 64 200 1000}
dpkg -s wrk >/dev/null 2>&1 || { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk; }
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" imageserver noise_jpeg >/dev/null
bin=${BENCH_SERVICE_BIN:-$build/bin/main/imageserver}

. "$root/bench/service_setup.sh"
pin_exec() {  # CPUS command...: exec the command on those CPUs (unpinned when empty)
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then exec taskset -c "$cpus" "$@"; else exec "$@"; fi
}
service_cpus=${BENCH_SERVICE_CPUS:-}
load_cpus=${BENCH_LOAD_CPUS:-}

work=$(mktemp -d /tmp/imageserver-budget-bench.XXXXXX)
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
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
port_range=$(sysctl -n net.ipv4.ip_local_port_range | tr '\t' ' ')
if [ -n "${BENCH_PORTS:-}" ] && [ -z "$(ip netns identify $$)" ]; then
  echo "BENCH_PORTS narrows the port range of the network namespace: run in one of your own (ip netns exec)" >&2
  exit 2
fi

mkdir -p "$work/origin"
"$build/bench/budget/noise_jpeg" 10000 10000 ${BENCH_QUALITY:-75} "$work/origin/noise.jpg"
"$build/bench/budget/noise_jpeg" 64 64 75 "$work/origin/small.jpg"
echo "picture: 10000x10000 noise JPEG, $(($(stat -c %s "$work/origin/noise.jpg") / 1000000)) MB"

bench_mariadb bench
if [ "${BENCH_ORIGIN:-}" = nginx ]; then
  bench_nginx_origin "$work/origin" "$work/origin.port" "$load_cpus"
else
  (pin_exec "$load_cpus" python3 "$root/bench/budget/file_origin.py" "$work/origin") >"$work/origin.port" 2>"$work/origin.err" &
  origin_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
fi
echo "INSERT INTO web_ad (id, image) VALUES (1, 'http://127.0.0.1:$(head -1 "$work/origin.port")/noise.jpg'),
  (2, 'http://127.0.0.1:$(head -1 "$work/origin.port")/small.jpg');" | bench_sql
small_clients=${BENCH_SMALL_CLIENTS:-0}

printf '%-8s %6s %8s %8s %8s %-22s %9s %s\n' config clients req/s p50_ms p99_ms statuses peak_MiB alive
for config in $configs; do
  for n in $clients; do
    launcher=(taskset -c "${service_cpus:-0-$(($(nproc --all) - 1))}")
    if [ -n "${BENCH_CGROUP:-}" ]; then
      launcher=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$BENCH_CGROUP" "${launcher[@]}")
    fi
    bench_service "$bin" "${launcher[@]}"
    if [ "$config" != default ]; then
      stop_service
      printf 'limits:\n  memory_mb: %s\n' "$config" >>"$work/svc/data/config.yaml"
      (cd "$work/svc" && exec "${launcher[@]}" "$bin" 2>"$work/svc/log" >/dev/null) &
      service_pid=$!
      for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/6001) 2>/dev/null && break; sleep 0.1; done
    fi
    # Longer with many connections, so that more than the front of the queue is answered.
    duration=$((seconds > n / 16 ? seconds : n / 16))
    threads=$((n < 8 ? n : 8))
    run_no=$((${run_no:-0} + 1))
    tag=run$run_no-$config-$n
    bench_keep_net "$tag.before"
    bench_sample_net "$tag" "$duration" &
    sampler_pid=$!
    if [ -n "${BENCH_PORTS:-}" ]; then  # wrk's connections made, the service's downloads get that few ports
      (sleep 3 && sysctl -qw net.ipv4.ip_local_port_range="40000 $((40000 + BENCH_PORTS - 1))") &
    fi
    if [ "$small_clients" -gt 0 ]; then
      (pin_exec "$load_cpus" wrk -t2 -c"$small_clients" -d"${duration}s" --timeout 600s -s "$root/bench/wrk_statuses.lua" \
        "http://127.0.0.1:6001/img/ad/2.jpg?width=32") >"$work/small.out" 2>&1 &
      small_pid=$!
    fi
    line=$( (pin_exec "$load_cpus" wrk -t"$threads" -c"$n" -d"${duration}s" --timeout 600s -s "$root/bench/wrk_statuses.lua" \
      "http://127.0.0.1:6001/img/ad/1.jpg?width=300") | grep '^RESULT' || echo "RESULT 0 0 0 none errors=?")
    bench_keep_net "$tag.after"
    kill "$sampler_pid" 2>/dev/null || true
    [ -n "${BENCH_PORTS:-}" ] && sysctl -qw net.ipv4.ip_local_port_range="$port_range"
    peak=$(awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$service_pid/status" 2>/dev/null || echo "?")
    alive=$(kill -0 "$service_pid" 2>/dev/null && echo yes || echo NO)
    read -r _ rps p50 p99 statuses errors <<<"$line"
    printf '%-8s %6s %8s %8s %8s %-22s %9s %s\n' "$config" "$n" "$rps" "$p50" "$p99" "$statuses $errors" "$peak" "$alive"
    if [ "$small_clients" -gt 0 ]; then
      wait "$small_pid" || true
      read -r _ srps sp50 sp99 sstatuses serrors <<<"$(grep '^RESULT' "$work/small.out" || echo "RESULT 0 0 0 none errors=?")"
      printf '%-8s %6s %8s %8s %8s %-22s\n' small "$small_clients" "$srps" "$sp50" "$sp99" "$sstatuses $serrors"
    fi
    grep -m1 '内存预算' "$work/svc/log" | sed 's/^/    /' || true
    # Download failures by cause: the text after the URL, numbers left out.
    grep -a '下载图片失败' "$work/svc/log" | sed 's/.*": //; s/[0-9][0-9]*/N/g' | sort | uniq -c | sed 's/^/    download failed: /' || true
    bench_failure_lines
    bench_keep_logs "$tag" "$line"
    if [ "$small_clients" -gt 0 ] && [ -n "${BENCH_KEEP_LOGS:-}" ]; then
      grep '^RESULT' "$work/small.out" >"$BENCH_KEEP_LOGS/$tag.small.wrk" || true
    fi
    stop_service
    exec 9>&-
  done
done
