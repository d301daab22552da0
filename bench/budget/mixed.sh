#!/usr/bin/env bash
# Fairness under load: a flood of large pictures beside a few clients of an ordinary photo. The large picture
# is the 10000 x 10000 noise JPEG of run.sh (60 MB, from the sendfile origin), the photo Debian's
# mate-backgrounds Garden.jpg (2560x1600); both asked for ?width=300.
#
#   bench/budget/mixed.sh [seconds]
#
# For each configuration (BENCH_CONFIGS: limits.memory_mb values, "default" for none; default "1024 3072"
# — the default budget of a 24 GiB machine lets the flood take some 11 GB) and each binary of
# BENCH_SERVICE_BINS ("name=path ...", default "this=build/bin/main/imageserver"), in BENCH_ROUNDS rounds
# (default 1; the binaries' order reversed every other round), three runs, each on a fresh service:
#   small  BENCH_SMALL_CLIENTS (4) clients of the photo alone, for `seconds`
#   large  BENCH_LARGE_CLIENTS (200) clients of the noise alone, for BENCH_RAMP (10) + `seconds`
#   both   the flood as in `large`, and the photo's clients during its last `seconds`
# and prints requests/s, p50/p99 (ms), statuses and peak RSS (VmHWM) of each, then the ratios of `both` to
# the runs alone. Then, with limits.memory_mb: 512, ?width=16383&height=16383&fit=stretch of a 1200x800
# JPEG (beyond any budget of 512 MiB) and a photo request 1.5 s later: the status and time of each.
# BENCH_SERVICE_CPUS and BENCH_LOAD_CPUS pin the service and the load (taskset lists; the photo's origin and
# clients on BENCH_SMALL_LOAD_CPUS, by default the same); BENCH_PARTS (default
# "mixed budget") chooses the parts; BENCH_SERVICE_CONFIG_EXTRA is added to the service's configuration (for
# example `metrics: {listen: "127.0.0.1:9464"}` to watch the queues during a run); BENCH_ORIGIN=nginx serves
# the noise from nginx (bench_nginx_origin) instead of file_origin.py. After each run with the flood: the
# download failures the log names, by cause, and every failure line by its text. BENCH_KEEP_LOGS (a directory)
# keeps there, for each run with the flood, the service's log, nginx's error log, wrk's RESULT lines, and the
# network's state before and after and every 5 s (bench_keep_net, bench_sample_net in service_setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=$(realpath "${BENCH_BUILD:-$root/build}")
configs=${BENCH_CONFIGS:-1024 3072}
bins=${BENCH_SERVICE_BINS:-this=$build/bin/main/imageserver}
rounds=${BENCH_ROUNDS:-1}
small_clients=${BENCH_SMALL_CLIENTS:-4}
large_clients=${BENCH_LARGE_CLIENTS:-200}
ramp=${BENCH_RAMP:-10}
photo_src=/usr/share/backgrounds/mate/nature/Garden.jpg
missing=()
for pkg in mate-backgrounds wrk curl; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" imageserver noise_jpeg >/dev/null

. "$root/bench/service_setup.sh"
service_cpus=${BENCH_SERVICE_CPUS:-}
load_cpus=${BENCH_LOAD_CPUS:-}
small_cpus=${BENCH_SMALL_LOAD_CPUS:-$load_cpus}

work=$(mktemp -d /tmp/imageserver-mixed-bench.XXXXXX)
service_pid="" origin_pid="" photo_origin_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true; fi
  service_pid=""
}
cleanup() {
  stop_service
  [ -n "$origin_pid" ] && kill "$origin_pid" 2>/dev/null && wait "$origin_pid" 2>/dev/null || true
  [ -n "$photo_origin_pid" ] && kill "$photo_origin_pid" 2>/dev/null && wait "$photo_origin_pid" 2>/dev/null || true
  "$root/scripts/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

mkdir -p "$work/origin" "$work/photo_origin"
"$build/bench/budget/noise_jpeg" 10000 10000 75 "$work/origin/noise.jpg"
"$build/bench/budget/noise_jpeg" 1200 800 75 "$work/photo_origin/small.jpg"
cp "$photo_src" "$work/photo_origin/photo.jpg"

bench_mariadb bench
if [ "${BENCH_ORIGIN:-}" = nginx ]; then
  bench_nginx_origin "$work/origin" "$work/origin.port" "$load_cpus"
else
  (bench_pin "$load_cpus" python3 "$root/bench/budget/file_origin.py" "$work/origin") >"$work/origin.port" 2>"$work/origin.err" &
  origin_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
fi
# The photo comes from an origin of its own (on the small load's CPUs), so that what the photo's clients
# measure is the service, not an origin busy sending the flood.
(bench_pin "$small_cpus" python3 "$root/bench/budget/file_origin.py" "$work/photo_origin") >"$work/photo_origin.port" \
  2>"$work/photo_origin.err" &
photo_origin_pid=$!
for _ in $(seq 1 100); do [ -s "$work/photo_origin.port" ] && break; sleep 0.1; done
origin=http://127.0.0.1:$(head -1 "$work/origin.port")
photo_origin=http://127.0.0.1:$(head -1 "$work/photo_origin.port")
bench_sql "INSERT INTO web_ad (id, image) VALUES (1, '$origin/noise.jpg'), (2, '$photo_origin/photo.jpg'), (3, '$photo_origin/small.jpg');"

extra=${BENCH_SERVICE_CONFIG_EXTRA:-}
start() {  # BIN CONFIG: a fresh service (BENCH_SERVICE_CONFIG_EXTRA is added to its configuration)
  local bin=$1 config=$2
  BENCH_SERVICE_CONFIG_EXTRA=$extra
  [ "$config" != default ] && BENCH_SERVICE_CONFIG_EXTRA=$(printf '%s\nlimits:\n  memory_mb: %s' "$extra" "$config")
  export BENCH_SERVICE_CONFIG_EXTRA
  bench_service "$bin" taskset -c "${service_cpus:-0-$(($(nproc --all) - 1))}"
}
load() {  # CLIENTS SECONDS ID: one wrk run, its RESULT line
  local n=$1 d=$2 id=$3 threads=$(($1 < 8 ? $1 : 8)) cpus=$load_cpus
  [ "$id" = 2 ] && cpus=$small_cpus
  (bench_pin "$cpus" wrk -t"$threads" -c"$n" -d"${d}s" --timeout 600s -s "$root/bench/wrk_statuses.lua" \
    "http://127.0.0.1:6001/img/ad/$id.jpg?width=300") | grep '^RESULT' || echo "RESULT 0 0 0 none errors=?"
}
failures() {  # the download failures the service's log names, by cause (the text after the URL, numbers left out)
  grep -a '下载图片失败' "$work/svc/log" | sed 's/.*": //; s/[0-9][0-9]*/N/g' | sort | uniq -c | sed 's/^/    download failed: /' || true
}
peak() { awk '/VmHWM/ { printf "%d", $2 / 1024 }' "/proc/$service_pid/status" 2>/dev/null || echo "?"; }
row() {  # BIN CONFIG RUN RESULT-LINE PEAK
  local _r rps p50 p99 statuses errors
  read -r _r rps p50 p99 statuses errors <<<"$4"
  printf '%-6s %-8s %-12s %8s %8s %8s %-24s %8s\n' "$1" "$2" "$3" "$rps" "$p50" "$p99" "$statuses $errors" "$5"
  echo "$1 $2 $3 $rps $p50 $p99" >>"$work/figures"
}

parts=${BENCH_PARTS:-mixed budget}
[[ " $parts " == *" mixed "* ]] || rounds=0
printf '%-6s %-8s %-12s %8s %8s %8s %-24s %8s\n' build config run req/s p50_ms p99_ms statuses peak_MiB
for round in $(seq 1 "$rounds"); do
  order=$bins
  [ $((round % 2)) -eq 0 ] && order=$(echo "$bins" | tr ' ' '\n' | tac | tr '\n' ' ')
  for config in $configs; do
    for entry in $order; do
      name=${entry%%=*} bin=${entry#*=}
      start "$bin" "$config"
      row "$name" "$config" small "$(load "$small_clients" "$seconds" 2)" "$(peak)"
      stop_service
      start "$bin" "$config"
      tag=round$round-$name-$config-large
      bench_keep_net "$tag.before"
      bench_sample_net "$tag" $((ramp + seconds)) &
      sampler=$!
      result=$(load "$large_clients" $((ramp + seconds)) 1)
      kill "$sampler" 2>/dev/null || true
      bench_keep_net "$tag.after"
      row "$name" "$config" large "$result" "$(peak)"
      failures
      bench_failure_lines
      bench_keep_logs "$tag" "$result"
      stop_service
      start "$bin" "$config"
      tag=round$round-$name-$config-both
      bench_keep_net "$tag.before"
      bench_sample_net "$tag" $((ramp + seconds)) &
      sampler=$!
      load "$large_clients" $((ramp + seconds)) 1 >"$work/flood" &
      flood=$!
      sleep "$ramp"
      small=$(load "$small_clients" "$seconds" 2)
      wait "$flood"
      kill "$sampler" 2>/dev/null || true
      bench_keep_net "$tag.after"
      p=$(peak)
      row "$name" "$config" both:small "$small" "$p"
      row "$name" "$config" both:large "$(cat "$work/flood")" "$p"
      failures
      bench_failure_lines
      bench_keep_logs "$tag" "$(cat "$work/flood")"
      [ -n "${BENCH_KEEP_LOGS:-}" ] && echo "$small" >"$BENCH_KEEP_LOGS/$tag.small.wrk"
      stop_service
    done
  done
done

touch "$work/figures"
echo
echo "ratios, both / alone (per build and configuration, over the rounds): small p99, small req/s, large req/s"
awk '{ k = $1 " " $2; v[k, $3, "rps"] += $4; v[k, $3, "p99"] += $6; n[k, $3]++; keys[k] = 1 }
  END { for (k in keys) {
    s = v[k, "small", "rps"] / n[k, "small"]; sp = v[k, "small", "p99"] / n[k, "small"]
    l = v[k, "large", "rps"] / n[k, "large"]
    bs = v[k, "both:small", "rps"] / n[k, "both:small"]; bp = v[k, "both:small", "p99"] / n[k, "both:small"]
    bl = v[k, "both:large", "rps"] / n[k, "both:large"]
    printf "  %-16s small p99 %.2fx, small req/s %.2fx, large req/s %.2fx\n", k, (sp ? bp / sp : 0),
      (s ? bs / s : 0), (l ? bl / l : 0) } }' "$work/figures" | sort

[[ " $parts " == *" budget "* ]] || exit 0
echo
echo "beyond the budget (limits.memory_mb: 512): the upscale to 16383x16383, a photo request 1.5 s later"
for entry in $bins; do
  name=${entry%%=*} bin=${entry#*=}
  start "$bin" 512
  (curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 30 \
    "http://127.0.0.1:6001/img/ad/3.jpg?width=16383&height=16383&fit=stretch" || echo " (gave up)") >"$work/huge" &
  huge_pid=$!
  sleep 1.5
  small=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 120 \
    "http://127.0.0.1:6001/img/ad/2.jpg?width=300" || echo " (gave up)")
  wait "$huge_pid" || true
  alone=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 120 \
    "http://127.0.0.1:6001/img/ad/2.jpg?width=300" || echo " (gave up)")
  printf '  %-6s upscale: %s s; photo beside it: %s s; photo alone after: %s s\n' "$name" "$(cat "$work/huge")" \
    "$small" "$alone"
  grep -m1 '16383' "$work/svc/log" >/dev/null && grep -E '转换图片失败|客户端已断开' "$work/svc/log" | head -2 | sed 's/^/    /' || true
  stop_service
done
