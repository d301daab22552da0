#!/usr/bin/env bash
# The service side by side with a Node + sharp server (bench/peer/server.js), all on 127.0.0.1.
#
#   bench/peer/run.sh install          # the npm packages and Debian packages only (needs the network)
#   bench/peer/run.sh [seconds-per-run] # installs what is missing, then measures (default 8 s a run)
#
# The measuring part needs no outside network: after `run.sh install` it can run in a network namespace of
# its own (`ip netns exec NAME bench/peer/run.sh 8`).
#
# Environment: BENCH_BUILD (build directory, default build/), BENCH_SERVICE_BIN (the service binary, default
# the one in the build directory, built when missing), BENCH_SERVICE_CPUS (CPU list for the server under test,
# the service and each peer alike) and BENCH_LOAD_CPUS (wrk, the origin and MariaDB), both unpinned by default;
# BENCH_ROUNDS (default 2), BENCH_WORKLOADS (any of "w300 fill200"), BENCH_CONNS (default "1 16"),
# BENCH_PEERS (any of "single cluster single-nofast cluster-nofast", default "single cluster"; "-nofast" sets
# sharp's `fastShrinkOnLoad: false`, which for width=300 and fill 200x200 of this photo gives the same pixels),
# BENCH_PEER_WORKERS (cluster size, default the number of service CPUs).
#
# Sets up what bench/e2e does (a private MariaDB with a row, tests/servers/origin.py serving Garden.jpg
# 2560x1600 from Debian's mate-backgrounds, the service) and the peers, which download the same picture from
# the same origin. It checks that every server answers each workload with a WebP of the same size, then, in
# rounds, each workload and connection count on each server in turn (the order reversed every other round):
# req/s, p50/p99, and CPU time per request of the server's whole process tree (utime + stime of every process
# and thread, cluster workers included, from /proc, until the server is idle again, divided by the requests
# it logged). Last, for each peer, the ratios service / peer of CPU per request and of req/s, as ranges over
# the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
peer_dir=$root/bench/peer
photos=/usr/share/backgrounds/mate

install() {
  local missing=() pkg
  for pkg in mate-backgrounds wrk webp; do dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg"); done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a == 20 && b >= 9) ? 0 : 1)' ||
    { echo "bench/peer needs Node 20.9 or later (and npm); this is $(node --version)" >&2; return 1; }
  # npm ci installs exactly what package-lock.json names; again only when the lock changed since.
  if [ ! -f "$peer_dir/node_modules/.package-lock.json" ] ||
    [ "$peer_dir/package-lock.json" -nt "$peer_dir/node_modules/.package-lock.json" ]; then
    (cd "$peer_dir" && npm ci --no-audit --no-fund)
  fi
}
install
[ "${1:-}" = install ] && exit 0

seconds=${1:-8}
build=$(realpath "${BENCH_BUILD:-$root/build}")
if [ -z "${BENCH_SERVICE_BIN:-}" ]; then
  [ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" imageserver >/dev/null
fi
bin=${BENCH_SERVICE_BIN:-$build/bin/main/imageserver}
service_cpus=${BENCH_SERVICE_CPUS:-}
load_cpus=${BENCH_LOAD_CPUS:-}
rounds=${BENCH_ROUNDS:-2}
peers=${BENCH_PEERS:-single cluster}
workers=${BENCH_PEER_WORKERS:-$(if [ -n "$service_cpus" ]; then taskset -c "$service_cpus" nproc; else nproc; fi)}

. "$root/bench/service_setup.sh"
work=$(mktemp -d /tmp/imageserver-peer-bench.XXXXXX)
service_pid="" origin_pid="" peer_pids=()
cleanup() {
  for pid in "${peer_pids[@]}" $service_pid $origin_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  "$root/scripts/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

mkdir -p "$work/origin"
cp "$photos/nature/Garden.jpg" "$work/origin/photo.jpg"
bench_mariadb bench bench_pin "$load_cpus"
bench_origin "$work/origin" "$load_cpus"
bench_sql "INSERT INTO web_ad (id, image) VALUES (1, '$origin/photo.jpg');"
bench_service "$bin" taskset -c "${service_cpus:-0-$(($(nproc --all) - 1))}"

# Each server: "name port pid log pattern", the pattern matching its log line for a request.
servers=("service 6001 $service_pid $work/svc/log GET /img/")
for peer in $peers; do
  args=(--port "$(python3 "$root/scripts/free-port.py")" --source "$origin/photo.jpg")
  case $peer in
    single | single-nofast) ;;
    cluster | cluster-nofast) args+=(--workers "$workers") ;;
    *) echo "unknown peer $peer (single, cluster, single-nofast, cluster-nofast)" >&2; exit 1 ;;
  esac
  [[ $peer == *-nofast ]] && args+=(--no-fast-shrink-on-load)
  (bench_pin_exec "$service_cpus" node "$peer_dir/server.js" "${args[@]}") >>"$work/$peer.log" 2>"$work/$peer.err" &
  peer_pids+=($!)
  servers+=("$peer ${args[1]} $! $work/$peer.log /img/")
done
for s in "${servers[@]:1}"; do
  read -r name port _ <<<"$s"
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done
sleep 0.5  # the cluster's workers open the port after the first one

workloads=("w300 ?width=300" "fill200 ?width=200&height=200&fit=fill")
selected=()
for w in "${workloads[@]}"; do
  [[ " ${BENCH_WORKLOADS:-w300 fill200} " == *" ${w%% *} "* ]] && selected+=("$w")
done
# Every server must answer each workload with a WebP of the size the service gives.
for w in "${selected[@]}"; do
  read -r wname query <<<"$w"
  expected=""
  for s in "${servers[@]}"; do
    read -r name port _ <<<"$s"
    answer=$(curl -s --noproxy '*' -o "$work/check.webp" -w '%{http_code} %{content_type}' \
      "http://127.0.0.1:$port/img/ad/1.jpg$query" || true)
    [ "$answer" = "200 image/webp" ] || { echo "$name answered $wname with $answer" >&2; tail -5 "$work/svc/log" \
      "$work"/*.err >&2; exit 1; }
    size=$(webpinfo "$work/check.webp" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [ -n "$expected" ] || expected=$size
    [ "$size" = "$expected" ] || { echo "$name gave $size for $wname, the service $expected" >&2; exit 1; }
  done
  echo "$wname: every server answers $expected"
done
for peer in $peers; do head -1 "$work/$peer.err"; done

hz=$(getconf CLK_TCK)
# Waits (at most two minutes) until the process tree has finished what earlier runs left in flight.
wait_idle() {  # pid
  local last now
  last=$(bench_tree_ticks "$1")
  for _ in $(seq 1 400); do
    sleep 0.3
    now=$(bench_tree_ticks "$1")
    [ "$now" -le "$((last + 1))" ] && return 0
    last=$now
  done
}
# measure "server line" connections seconds path -> "req/s p50 p99 cpu_ms_per_request non2xx cores"
measure() {
  local name port pid log pattern before after lines_before lines_after result
  read -r name port pid log pattern <<<"$1"
  wait_idle "$pid"
  before=$(bench_tree_ticks "$pid")
  lines_before=$(grep -c -F "$pattern" "$log" || true)
  result=$(bench_wrk "$load_cpus" "$2" "$3" "http://127.0.0.1:$port$4")
  local during=$(($(bench_tree_ticks "$pid") - before))
  wait_idle "$pid"
  after=$(bench_tree_ticks "$pid")
  lines_after=$(grep -c -F "$pattern" "$log" || true)
  read -r _ rps p50 p99 bad <<<"$result"
  awk -v n="$((lines_after - lines_before))" -v rps="$rps" -v p50="$p50" -v p99="$p99" -v t="$((after - before))" \
    -v hz="$hz" -v bad="$bad" -v during="$during" -v secs="$3" \
    'BEGIN { printf "%s %s %s %.2f %d %.2f\n", rps, p50, p99, (n ? t * 1000 / hz / n : 0), bad, during / hz / secs }'
}

echo "servers on CPUs ${service_cpus:-all}, load on CPUs ${load_cpus:-all}; cluster of $workers workers;" \
  "$(nproc --all) cores on the machine, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-8s %5s %5s %-15s %9s %9s %9s %11s %6s\n' workload conns round server "req/s" "p50 ms" "p99 ms" "CPU ms/req" cores
results=()  # "workload conns round server rps cpu"
for round in $(seq 1 "$rounds"); do
  order=("${servers[@]}")
  if [ $((round % 2)) = 0 ]; then
    order=()
    for ((i = ${#servers[@]} - 1; i >= 0; i--)); do order+=("${servers[$i]}"); done
  fi
  for w in "${selected[@]}"; do
    read -r wname query <<<"$w"
    for conns in ${BENCH_CONNS:-1 16}; do
      for s in "${order[@]}"; do
        read -r rps p50 p99 cpu bad cores <<<"$(measure "$s" "$conns" "$seconds" "/img/ad/1.jpg$query")"
        printf '%-8s %5d %5d %-15s %9s %9s %9s %11s %6s%s\n' "$wname" "$conns" "$round" "${s%% *}" "$rps" "$p50" \
          "$p99" "$cpu" "$cores" "$([ "$bad" = 0 ] || echo " ($bad non-2xx)")"
        results+=("$wname $conns $round ${s%% *} $rps $cpu")
      done
    done
  done
done

echo
echo "service / peer, the same round (range over $rounds rounds): CPU per request (goal at most 0.90),"
echo "req/s (goal at least 1.15)"
printf '%-8s %5s %-15s %16s %16s\n' workload conns peer "CPU/req ratio" "req/s ratio"
for w in "${selected[@]}"; do
  wname=${w%% *}
  for conns in ${BENCH_CONNS:-1 16}; do
    for peer in $peers; do
      printf '%s\n' "${results[@]}" | awk -v w="$wname" -v c="$conns" -v p="$peer" '
        $1 == w && $2 == c && $4 == "service" { rps[$3] = $5; cpu[$3] = $6 }
        $1 == w && $2 == c && $4 == p { prps[$3] = $5; pcpu[$3] = $6 }
        function keep(v, which) { if (!(which in lo) || v < lo[which]) lo[which] = v; if (!(which in hi) || v > hi[which]) hi[which] = v }
        END {
          for (r in rps) { if (pcpu[r] > 0) keep(cpu[r] / pcpu[r], "cpu"); if (prps[r] > 0) keep(rps[r] / prps[r], "rps") }
          printf "%-8s %5d %-15s %16s %16s\n", w, c, p, sprintf("%.2f-%.2f", lo["cpu"], hi["cpu"]),
            sprintf("%.2f-%.2f", lo["rps"], hi["rps"])
        }'
    done
  done
done
