#!/usr/bin/env bash
# End-to-end benchmark of the service against the floor of its work, all on 127.0.0.1.
#
#   bench/e2e/run.sh [seconds-per-run]
#
# Environment: BENCH_BUILD (build directory, default build/), BENCH_SERVICE_BIN (the service binary, default
# the one in the build directory), BENCH_SERVICE_CPUS, BENCH_LOAD_CPUS and
# BENCH_SLOW_CPUS (CPU lists for taskset: the service; the load tool, origin and MariaDB; the origin of the slow
# downloads, default the load CPUs; all unpinned by default), BENCH_PARTS (any of "load scale slow metrics",
# default the first three), BENCH_PICTURES (any of "photo alpha"), BENCH_WORKLOADS (any of "w300 fill200 own")
# and BENCH_CONNS (default "1 16 256") for a shorter load part.
#
# Sets up a private MariaDB with rows, tests/servers/origin.py serving photos from Debian's mate-backgrounds
# (a 2560x1600 JPEG photo and a 2140x1200 PNG with alpha), the service and wrk, then prints:
#   load   per picture, workload (width=300, fill 200x200, own size) and connections (1, 16, 256): req/s,
#          p50/p99 latency, peak RSS of the run, service CPU time per request (utime + stime from /proc), the
#          floor (e2e_floor: decode + resample + WebPEncodeRGBA q100 on one thread, the mean of a few runs) with
#          its split, on an idle CPU and on every service CPU at once, the ratio CPU per request / floor, and
#          the ratio to the decode + encode alone of that floor (the work no resampler can save), and the
#          service's context switches per request
#   scale  width=300 of a photo scaled to 0.25, 1, 4, 16 and 64 megapixels, one connection: latency, CPU per
#          request, floor, ratio
#   slow   a fast request's latency alone and while 1,000 slow downloads are in flight, in rounds
#          (BENCH_SLOW_ROUNDS, default 2) with a run alone before and after each
#   metrics the cost of counting: width=300 of the photo at 16 connections, the service restarted without and
#          with metrics.listen (scraped every second meanwhile), in rounds (BENCH_METRICS_ROUNDS, default 2)
#          with a run without before and after each; req/s and CPU per request, with / without
# The service's port 6001 is taken through the shared lock only while the service runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
build=$(realpath "${BENCH_BUILD:-$root/build}")
parts=${BENCH_PARTS:-load scale slow}
photos=/usr/share/backgrounds/mate

missing=()
for pkg in mate-backgrounds wrk; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" imageserver e2e_floor >/dev/null
bin=${BENCH_SERVICE_BIN:-$build/bin/main/imageserver}
floor_bin=$build/bench/e2e/e2e_floor

. "$root/bench/service_setup.sh"
service_cpus=${BENCH_SERVICE_CPUS:-}
load_cpus=${BENCH_LOAD_CPUS:-}
floor_cpu=${service_cpus%%[,-]*}

work=$(mktemp -d /tmp/imageserver-e2e-bench.XXXXXX)
service_pid="" origin_pid="" slow_origin_pid="" slow_pid=""
cleanup() {
  for pid in $slow_pid $service_pid $origin_pid $slow_origin_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  "$root/scripts/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# The pictures, and the size series made from the largest photo (16:9) by our own resampler.
mkdir -p "$work/origin"
cp "$photos/nature/Garden.jpg" "$work/origin/photo.jpg"
cp "$photos/abstract/Arc-Colors-Transparent-Wallpaper.png" "$work/origin/alpha.png"
scale_sizes="667x375 1333x750 2667x1500 5333x3000 10667x6000"
if [[ $parts == *scale* || $parts == *slow* ]]; then
  for size in $scale_sizes; do
    bench_pin "$floor_cpu" "$floor_bin" make "$photos/abstract/Elephants_5640x3172.jpg" "${size%x*}" "${size#*x}" \
      "$work/origin/scale_$size.jpg"
  done
fi

# The floor of a workload is measured on the service's first CPU while the service is idle, right before and
# right after its runs, and the two are averaged: on a shared machine the speed of a core drifts over minutes,
# and the ratio needs both sides measured alike.
floor_of() {  # file width height fit repeats -> "decode resample encode total bytes"
  bench_pin "$floor_cpu" "$floor_bin" time "$@"
}
# The busy floor: one copy on every CPU of the service at once. With 16 or 256 connections every service CPU
# is busy, and a core that shares the machine's caches and memory bandwidth with busy neighbours runs the same
# work slower than an idle one; the busy floor is measured in that state.
service_cpu_list=$(python3 -c '
import sys
cpu_list = sys.argv[1]
cpus = []
for part in filter(None, cpu_list.split(",")):
    a, _, b = part.partition("-")
    cpus.extend(range(int(a), int(b or a) + 1))
print(" ".join(map(str, cpus)))' "${service_cpus:-0-$(($(nproc --all) - 1))}")
busy_floor_of() {  # file width height fit repeats -> the mean "decode resample encode total bytes" of all copies
  local cpu
  for cpu in $service_cpu_list; do bench_pin "$cpu" "$floor_bin" time "$@" >"$work/floor.$cpu" & done
  wait
  cat "$work"/floor.* | awk '{ for (i = 1; i <= 4; i++) s[i] += $i; b = $5; n++ }
    END { printf "%.2f %.2f %.2f %.2f %d\n", s[1] / n, s[2] / n, s[3] / n, s[4] / n, b }'
  rm -f "$work"/floor.*
}
mean_floor() {  # "d r e t b" "d r e t b" -> the mean of the two
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x); split(b, y); printf "%.2f %.2f %.2f %.2f %d\n", (x[1] + y[1]) / 2,
    (x[2] + y[2]) / 2, (x[3] + y[3]) / 2, (x[4] + y[4]) / 2, x[5] }'
}
workloads=("w300 ?width=300 300 0 -" "fill200 ?width=200&height=200&fit=fill 200 200 fill" "own - 0 0 -")
pictures=("photo 1 photo.jpg" "alpha 2 alpha.png")

# MariaDB with one row per picture.
bench_mariadb bench bench_pin "$load_cpus"
(bench_pin_exec "$load_cpus" python3 "$root/tests/servers/origin.py" "$work/origin") >"$work/origin.port" 2>"$work/origin.err" &
origin_pid=$!
for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
origin_port=$(head -1 "$work/origin.port")
origin=http://127.0.0.1:$origin_port
# The slow downloads come from an origin of their own, so that its 1,000 trickling threads do not slow the
# origin of the fast request (one Python process, one interpreter lock). Stopping it ends the downloads in
# flight; it comes back on the same port for the next round.
start_slow_origin() {  # [port]
  rm -f "$work/slow-origin.port"
  (bench_pin_exec "${BENCH_SLOW_CPUS:-$load_cpus}" python3 "$root/tests/servers/origin.py" "$work/origin" --port "${1:-0}") \
    >"$work/slow-origin.port" 2>/dev/null &
  slow_origin_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/slow-origin.port" ] && break; sleep 0.1; done
}
start_slow_origin
slow_port=$(head -1 "$work/slow-origin.port")
slow_origin=http://127.0.0.1:$slow_port
{
  echo "INSERT INTO web_ad (id, image) VALUES (1, '$origin/photo.jpg'), (2, '$origin/alpha.png'),"
  echo "  (3, '$slow_origin/slow/photo.jpg?bps=1000');"
  i=10
  for size in $scale_sizes; do echo "INSERT INTO web_ad (id, image) VALUES ($i, '$origin/scale_$size.jpg');"; i=$((i + 1)); done
} | bench_sql

# The service, holding the port lock while it runs.
bench_service "$bin" taskset -c "${service_cpus:-0-$(($(nproc --all) - 1))}"
service_threads=$(nproc --all)
[ -n "$service_cpus" ] && service_threads=$(taskset -c "$service_cpus" nproc)
for path in /img/ad/1.jpg /img/ad/2.png; do
  answer=$(curl -s --noproxy '*' -o /dev/null -w '%{http_code} %{content_type}' "http://127.0.0.1:6001$path" || true)
  [ "$answer" = "200 image/webp" ] || { echo "service answered $path with $answer; its log:" >&2; tail -5 "$work/svc/log" >&2; exit 1; }
done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$service_pid/stat"; }
# Context switches of the service's threads so far, voluntary and not (threads that ended are not counted).
ctx_switches() { cat "/proc/$service_pid/task/"*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
hz=$(getconf CLK_TCK)
# wrk: prints "requests req/s p50_ms p99_ms non2xx"
run_wrk() { bench_wrk "$load_cpus" "$1" "$2" "http://127.0.0.1:6001$3"; }  # connections seconds path
# Waits (at most two minutes) until the service has finished what earlier runs left in flight.
wait_idle() {
  local last now
  last=$(cpu_ticks)
  for _ in $(seq 1 400); do
    sleep 0.3
    now=$(cpu_ticks)
    [ "$now" -le "$((last + 1))" ] && return 0
    last=$now
  done
}
# measure connections seconds path -> "req/s p50 p99 peak_rss_MiB cpu_ms_per_request non2xx cores switches"
# (cores: the service's CPU time during the load run over its length; switches: context switches per request)
# The CPU time runs until the service is idle again and is divided by the requests it was given (its log has
# one line per request), so requests still in flight when wrk stops are counted on both sides.
measure() {
  [ -n "${no_idle_wait:-}" ] || wait_idle
  echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || true  # restart the peak RSS count
  local before after lines_before lines_after result hwm switches_before
  switches_before=$(ctx_switches)
  before=$(cpu_ticks)
  lines_before=$(grep -c ' GET /img/' "$work/svc/log" || true)
  result=$(run_wrk "$@")
  local during=$(($(cpu_ticks) - before))
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$service_pid/status")
  [ -n "${no_idle_wait:-}" ] || wait_idle
  after=$(cpu_ticks)
  lines_after=$(grep -c ' GET /img/' "$work/svc/log" || true)
  read -r n rps p50 p99 bad <<<"$result"
  awk -v n="$((lines_after - lines_before))" -v rps="$rps" -v p50="$p50" -v p99="$p99" -v hwm="$hwm" \
    -v t="$((after - before))" -v hz="$hz" -v bad="$bad" -v during="$during" -v secs="$2" \
    -v cs="$(($(ctx_switches) - switches_before))" \
    'BEGIN { printf "%s %s %s %.0f %.2f %d %.2f %.1f\n", rps, p50, p99, hwm / 1024, (n ? t * 1000 / hz / n : 0), bad,
      during / hz / secs, (n ? cs / n : 0) }'
}

echo "service: $service_threads threads (CPUs ${service_cpus:-all}); load: CPUs ${load_cpus:-all}; $(nproc --all) cores on the machine"
if [[ $parts == *load* ]]; then
  echo
  echo "floor: idle = one copy on an idle CPU (the ratio for 1 connection); busy = a copy on every service CPU at"
  echo "once (the ratio for 16 and 256 connections, when every service CPU is busy)"
  printf '%-14s %5s %9s %9s %9s %8s %10s %16s %28s %7s %8s %7s\n' workload conns "req/s" "p50 ms" "p99 ms" "RSS MiB" \
    "CPU ms/req" "floor idle/busy" "idle floor dec/res/enc ms" ratio "/dec+enc" "cs/req"
  for p in "${pictures[@]}"; do
    read -r pname pid pfile <<<"$p"
    [[ " ${BENCH_PICTURES:-photo alpha} " == *" $pname "* ]] || continue
    for w in "${workloads[@]}"; do
      read -r wname query ww wh wfit <<<"$w"
      [[ " ${BENCH_WORKLOADS:-w300 fill200 own} " == *" $wname "* ]] || continue
      [ "$query" = - ] && query=""
      [ "$wfit" = - ] && wfit=""
      repeats=$([ "$wname" = own ] && echo 3 || echo 10)
      wait_idle
      floor_before=$(floor_of "$work/origin/$pfile" "$ww" "$wh" "$wfit" "$repeats")
      busy_before=$(busy_floor_of "$work/origin/$pfile" "$ww" "$wh" "$wfit" "$repeats")
      rows=()
      for conns in ${BENCH_CONNS:-1 16 256}; do
        run_seconds=$seconds
        [ "$wname" = own ] && [ "$conns" = 256 ] && run_seconds=$((seconds * 2))
        rows+=("$conns $(measure "$conns" "$run_seconds" "/img/ad/$pid.${pfile##*.}$query")")
      done
      wait_idle
      read -r fdec fres fenc ftotal _ <<<"$(mean_floor "$floor_before" \
        "$(floor_of "$work/origin/$pfile" "$ww" "$wh" "$wfit" "$repeats")")"
      read -r bdec _ benc btotal _ <<<"$(mean_floor "$busy_before" \
        "$(busy_floor_of "$work/origin/$pfile" "$ww" "$wh" "$wfit" "$repeats")")"
      for row in "${rows[@]}"; do
        read -r conns rps p50 p99 rss cpu bad _ switches <<<"$row"
        floor=$([ "$conns" = 1 ] && echo "$ftotal" || echo "$btotal")
        fixed=$([ "$conns" = 1 ] && echo "$fdec $fenc" || echo "$bdec $benc")
        printf '%-14s %5d %9s %9s %9s %8s %10s %16s %28s %7.2f %8.2f %7s%s\n' "$pname-$wname" "$conns" "$rps" "$p50" \
          "$p99" "$rss" "$cpu" "$ftotal/$btotal" "$fdec/$fres/$fenc" "$(awk -v a="$cpu" -v b="$floor" 'BEGIN {print a / b}')" \
          "$(awk -v a="$cpu" -v f="$fixed" 'BEGIN {split(f, x); print a / (x[1] + x[2])}')" "$switches" \
          "$([ "$bad" = 0 ] || echo " ($bad non-2xx)")"
      done
    done
  done
fi

if [[ $parts == *scale* ]]; then
  echo
  printf '%-12s %6s %9s %9s %10s %9s %28s %7s\n' "width=300 of" MP "p50 ms" "p99 ms" "CPU ms/req" "floor ms" \
    "floor dec/res/enc ms" ratio
  i=10
  for size in $scale_sizes; do
    wait_idle
    floor_before=$(floor_of "$work/origin/scale_$size.jpg" 300 0 "" 3)
    read -r rps p50 p99 rss cpu bad _ <<<"$(measure 1 "$seconds" "/img/ad/$i.jpg?width=300")"
    wait_idle
    read -r fdec fres fenc ftotal _ <<<"$(mean_floor "$floor_before" "$(floor_of "$work/origin/scale_$size.jpg" 300 0 "" 3)")"
    printf '%-12s %6.2f %9s %9s %10s %9s %28s %7.2f\n' "$size" "$(awk -v s="$size" 'BEGIN {split(s, a, "x"); print a[1] * a[2] / 1e6}')" \
      "$p50" "$p99" "$cpu" "$ftotal" "$fdec/$fres/$fenc" "$(awk -v a="$cpu" -v b="$ftotal" 'BEGIN {print a / b}')"
    i=$((i + 1))
  done
fi

if [[ $parts == *slow* ]]; then
  # Rounds of: the fast request alone, then with 1,000 slow downloads in flight, which then end (the slow
  # origin stops). The alone runs before and after each run with downloads share its drift in core speed.
  echo
  fast=/img/ad/10.jpg?width=300
  rounds=${BENCH_SLOW_ROUNDS:-2}
  alone=() loaded=()
  mkfifo "$work/slow.in"
  for round in $(seq 1 "$rounds"); do
    alone+=("$(measure 1 "$seconds" "$fast")")
    [ -n "$slow_origin_pid" ] || start_slow_origin "$slow_port"
    count_before=$(curl -s --noproxy '*' "$slow_origin/count")
    python3 "$root/bench/e2e/slow_clients.py" 1000 /img/ad/3.jpg 600 <"$work/slow.in" >"$work/slow.out" &
    slow_pid=$!
    exec 8>"$work/slow.in"
    for _ in $(seq 1 300); do grep -q ready "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
    # Wait until the service has opened its downloads (bounded).
    for _ in $(seq 1 100); do
      [ $(($(curl -s --noproxy '*' "$slow_origin/count") - count_before)) -ge 1000 ] && break
      sleep 0.1
    done
    in_flight=$(($(curl -s --noproxy '*' "$slow_origin/count") - count_before - 1))
    # The trickles keep the service from ever being idle: no idle wait.
    loaded+=("$(no_idle_wait=1 measure 1 "$seconds" "$fast") $in_flight")
    exec 8>&-
    wait "$slow_pid" 2>/dev/null || true
    slow_pid=""
    kill "$slow_origin_pid" 2>/dev/null && wait "$slow_origin_pid" 2>/dev/null || true
    slow_origin_pid=""
  done
  alone+=("$(measure 1 "$seconds" "$fast")")
  printf '%-36s %9s %9s %9s %8s %12s\n' "fast request (0.25 MP width=300)" "req/s" "p50 ms" "p99 ms" "RSS MiB" \
    "service CPUs"
  for round in $(seq 0 "$rounds"); do
    read -r rps p50 p99 rss _ _ cores <<<"${alone[$round]}"
    printf '%-36s %9s %9s %9s %8s %12s\n' "alone" "$rps" "$p50" "$p99" "$rss" "$cores"
    [ "$round" -lt "$rounds" ] || break
    read -r rps p50 p99 rss _ _ cores in_flight <<<"${loaded[$round]}"
    printf '%-36s %9s %9s %9s %8s %12s\n' "with $in_flight slow downloads" "$rps" "$p50" "$p99" "$rss" "$cores"
  done
  # Each run with downloads against the mean of the alone runs around it.
  for round in $(seq 0 $((rounds - 1))); do
    read -r _ a50 a99 _ _ _ acores <<<"${alone[$round]}"
    read -r _ b50 b99 _ _ _ bcores <<<"${alone[$((round + 1))]}"
    read -r _ w50 w99 _ _ _ wcores _ <<<"${loaded[$round]}"
    awk -v r="$((round + 1))" -v a50="$a50" -v b50="$b50" -v w50="$w50" -v a99="$a99" -v b99="$b99" -v w99="$w99" \
      -v ac="$acores" -v bc="$bcores" -v wc="$wcores" 'BEGIN { printf "round %d: p50 with / alone %.2f, p99 with / alone %.2f, CPUs the downloads took %.2f\n",
        r, 2 * w50 / (a50 + b50), 2 * w99 / (a99 + b99), wc - (ac + bc) / 2 }'
  done
fi

if [[ $parts == *metrics* ]]; then
  echo
  rounds=${BENCH_METRICS_ROUNDS:-2}
  metrics_port=$(python3 "$root/scripts/free-port.py")
  restart_service() {  # extra YAML for the configuration, or ""
    kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
    BENCH_SERVICE_CONFIG_EXTRA=$1 bench_service "$bin" taskset -c "${service_cpus:-0-$(($(nproc --all) - 1))}"
    curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:6001/img/ad/1.jpg?width=300"  # warm
  }
  without=() with=()
  for round in $(seq 0 "$rounds"); do
    restart_service ""
    without+=("$(measure 16 "$seconds" "/img/ad/1.jpg?width=300")")
    [ "$round" -lt "$rounds" ] || break
    restart_service "metrics:
  listen: \"127.0.0.1:$metrics_port\""
    # A scraper at one request a second (Prometheus' usual interval is 15 s), for the length of the run.
    (for _ in $(seq 1 $((seconds + 30))); do
      curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$metrics_port/metrics"
      sleep 1
    done) &
    scraper=$!
    with+=("$(measure 16 "$seconds" "/img/ad/1.jpg?width=300")")
    kill "$scraper" 2>/dev/null && wait "$scraper" 2>/dev/null || true
  done
  printf '%-40s %9s %9s %9s %14s\n' "photo width=300, 16 connections" "req/s" "p50 ms" "p99 ms" "CPU ms/request"
  for round in $(seq 0 "$rounds"); do
    read -r rps p50 p99 _ cpu _ <<<"${without[$round]}"
    printf '%-40s %9s %9s %9s %14s\n' "without metrics.listen" "$rps" "$p50" "$p99" "$cpu"
    [ "$round" -lt "$rounds" ] || break
    read -r rps p50 p99 _ cpu _ <<<"${with[$round]}"
    printf '%-40s %9s %9s %9s %14s\n' "with metrics.listen, scraped every 1 s" "$rps" "$p50" "$p99" "$cpu"
  done
  for round in $(seq 0 $((rounds - 1))); do
    read -r arps _ _ _ acpu _ <<<"${without[$round]}"
    read -r brps _ _ _ bcpu _ <<<"${without[$((round + 1))]}"
    read -r wrps _ _ _ wcpu _ <<<"${with[$round]}"
    awk -v r="$((round + 1))" -v a="$arps" -v b="$brps" -v w="$wrps" -v ac="$acpu" -v bc="$bcpu" -v wc="$wcpu" \
      'BEGIN { printf "round %d: req/s with / without %.3f, CPU per request with / without %.3f\n", r,
        2 * w / (a + b), 2 * wc / (ac + bc) }'
  done
fi
