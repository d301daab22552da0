# What the benchmarks that run the service share: a private MariaDB, the service's configuration for it, the
# service on its fixed port, and small helpers (pinning, the test origin, wrk, a process tree's CPU time).
# Sourced by bench/*/run.sh after they set `root` (the checkout) and `work` (their temporary directory); their
# cleanup stops what these started (service_pid, origin_pid, and `scripts/mariadb.sh stop "$work/mariadb"`).

# bench_mariadb NAME [launcher...]: a private MariaDB in $work/mariadb on a free port, with a database and a
# user both called NAME whose password is NAME-secret; sets db_port. A launcher (such as `taskset -c 4-7`)
# runs the server through it.
bench_mariadb() {
  local name=$1
  shift
  db_port=$(python3 "$root/scripts/free-port.py")
  "$@" "$root/scripts/mariadb.sh" start "$work/mariadb" "$db_port" >/dev/null
  "$root/scripts/mariadb.sh" schema "$work/mariadb" "$name" "$name" "$name-secret" >/dev/null
  bench_db=$name
}

# bench_sql STATEMENTS: runs them as root in that database (statements may also come on standard input).
bench_sql() {
  mariadb --no-defaults --socket="$work/mariadb/sock" -uroot "$bench_db" ${1:+-e "$1"}
}

# bench_service BIN [launcher...]: writes $work/svc/data/config.yaml for that database (and the YAML text of
# BENCH_SERVICE_CONFIG_EXTRA, if set) and starts BIN in
# $work/svc (its log in $work/svc/log) through the launcher, if any (`taskset -c 0-3`, `env LD_PRELOAD=...`),
# holding the port lock from here to the end of the script; sets service_pid once port 6001 answers (10 s
# at most). The launcher execs the service, so that service_pid is the service's own PID.
bench_service() {
  local bin=$1
  shift
  mkdir -p "$work/svc/data"
  cat >"$work/svc/data/config.yaml" <<YAML
mysql:
  host: 127.0.0.1
  port: $db_port
  user: $bench_db
  password: "$bench_db-secret"
  database: $bench_db
${BENCH_SERVICE_CONFIG_EXTRA:-}
YAML
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  # Whoever runs the service on its fixed port holds this lock meanwhile (tests, benchmarks, the demo).
  exec 9>>"${IMAGESERVER_PORT_LOCK:-/tmp/imageserver-port-6001.lock}"
  flock -w 900 9
  (cd "$work/svc" && exec "$@" "$bin" 2>"$work/svc/log" >/dev/null) &
  service_pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/6001) 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the service did not open port 6001; its log:" >&2
  tail -5 "$work/svc/log" >&2
  return 1
}

# bench_pin CPUS command...: runs the command on those CPUs (taskset), or unpinned when the list is empty.
bench_pin() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
# bench_pin_exec CPUS command...: the same for a server started in the background, `(bench_pin_exec ...) &`,
# which leaves $! the server's own PID, so that stopping it by that PID stops the server, not a subshell.
bench_pin_exec() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then exec taskset -c "$cpus" "$@"; else exec "$@"; fi
}

# bench_origin DIRECTORY [CPUS]: tests/servers/origin.py serving that directory, pinned to the CPUs if given;
# sets origin_pid and origin (its http://127.0.0.1:PORT), waiting 10 s at most for it to come up.
bench_origin() {
  rm -f "$work/origin.port"
  (bench_pin_exec "${2:-}" python3 "$root/tests/servers/origin.py" "$1") >"$work/origin.port" 2>"$work/origin.err" &
  origin_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
  [ -s "$work/origin.port" ] || { echo "the origin did not start:" >&2; cat "$work/origin.err" >&2; return 1; }
  origin=http://127.0.0.1:$(head -1 "$work/origin.port")
}

# bench_nginx_origin DIRECTORY PORT-FILE [CPUS]: nginx (4 workers, a backlog of 4096, sendfile) serving that
# directory on a free port, which it writes to PORT-FILE, pinned to the CPUs if given; sets origin_pid
# (nginx's own PID) and waits 10 s at most for it to answer. Its configuration and error log are in $work;
# BENCH_NGINX_HTTP_EXTRA is added to its http block (for example `send_timeout 5s;`).
bench_nginx_origin() {
  local dir=$1 port_file=$2 cpus=${3:-}
  python3 "$root/scripts/free-port.py" >"$port_file"
  cat >"$work/nginx.conf" <<NGINX
daemon off;
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx.err warn;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  ${BENCH_NGINX_HTTP_EXTRA:-}
  server {
    listen 127.0.0.1:$(head -1 "$port_file") backlog=4096;
    root $dir;
  }
}
NGINX
  (bench_pin_exec "$cpus" /usr/sbin/nginx -p "$work" -c "$work/nginx.conf") 2>>"$work/origin.err" &
  origin_pid=$!
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$(head -1 "$port_file")") 2>/dev/null && break; sleep 0.1; done
}

# bench_wrk CPUS CONNECTIONS SECONDS URL: wrk (at most 4 threads) with keep-alive connections on those CPUs;
# prints "requests req/s p50_ms p99_ms non2xx".
bench_wrk() {
  local cpus=$1 conns=$2 seconds=$3 url=$4
  bench_pin "$cpus" wrk -t "$((conns < 4 ? conns : 4))" -c "$conns" -d "${seconds}s" --timeout 60s --latency "$url" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /m$/) return v * 60000; return v * 1000 }
    / requests in / { n = $1 }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END { printf "%d %.1f %.2f %.2f %d\n", n, rps, p50, p99, bad }'
}

# bench_tree_ticks PID: the CPU time (utime + stime, with the children it has reaped) of that process and all
# its descendants, threads included, in clock ticks.
bench_tree_ticks() {
  # One line per process; cat goes on past a process that ends meanwhile (awk would stop there).
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '{
      rest = $0
      sub(/^.*\) /, "", rest)  # after the command name, which may hold blanks and parentheses
      split(rest, f, " ")
      pid = $1; parent[pid] = f[2]; ticks[pid] = f[12] + f[13] + f[14] + f[15]
    }
    END {
      for (pid in ticks) {
        for (p = pid; p != "" && p != 0 && p != root; p = parent[p]) {}
        if (p == root) sum += ticks[pid]
      }
      print sum + 0
    }'
}

# bench_keep_net NAME: with BENCH_KEEP_LOGS (a directory), the network's state in NAME.net there: `ss -s`,
# the TIME-WAIT count, /proc/net/sockstat and the TCP counters (`nstat -az`), for a flood's before and after.
bench_keep_net() {
  [ -n "${BENCH_KEEP_LOGS:-}" ] || return 0
  mkdir -p "$BENCH_KEEP_LOGS"
  {
    date -u +%T.%N
    ss -s
    echo "time-wait: $(ss -Htan state time-wait | wc -l)"
    cat /proc/net/sockstat
    nstat -az 2>/dev/null | grep -E 'Tcp|ListenO|ListenD|TCPAbort|TCPMemory|TCPTimeWait|Overflow' || true
  } >"$BENCH_KEEP_LOGS/$1.net"
}

# bench_keep_logs NAME [RESULT-LINE]: with BENCH_KEEP_LOGS, the service's log (NAME.log), nginx's error log
# when nginx served (NAME.nginx.err), wrk's RESULT line (NAME.wrk) there.
bench_keep_logs() {
  [ -n "${BENCH_KEEP_LOGS:-}" ] || return 0
  mkdir -p "$BENCH_KEEP_LOGS"
  cp "$work/svc/log" "$BENCH_KEEP_LOGS/$1.log" 2>/dev/null || true
  [ -f "$work/nginx.err" ] && cp "$work/nginx.err" "$BENCH_KEEP_LOGS/$1.nginx.err"
  [ -n "${2:-}" ] && echo "$2" >"$BENCH_KEEP_LOGS/$1.wrk"
  return 0
}

# bench_failure_lines: every failure line of the service's log by its text, numbers and URLs left out.
bench_failure_lines() {
  grep -aE '连接数据库失败|URL 格式错误|获取图片失败|下载图片失败|读取图片失败|解码图像失败|转换图片失败|http: (Accept error|panic serving)' \
    "$work/svc/log" | sed -E 's/^[0-9/]+ [0-9:.]+ //; s/"http[^"]*"/"URL"/g; s/[0-9]+/N/g' | sort | uniq -c |
    sed 's/^/    failure line: /' || true
}

# bench_sample_net NAME SECONDS: with BENCH_KEEP_LOGS, every 5 s for that long one line in NAME.samples: the
# time, TIME-WAIT and established TCP sockets, the service's open descriptors and /proc/net/sockstat's TCP line
# (run it in the background beside a flood).
bench_sample_net() {
  [ -n "${BENCH_KEEP_LOGS:-}" ] || return 0
  local end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    echo "$(date -u +%T) tw=$(ss -Htan state time-wait | wc -l) estab=$(ss -Htan state established | wc -l)" \
      "fds=$(ls "/proc/${service_pid:-0}/fd" 2>/dev/null | wc -l) $(grep '^TCP:' /proc/net/sockstat)"
    sleep 5
  done >>"$BENCH_KEEP_LOGS/$1.samples"
}
