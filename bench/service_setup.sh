# What the benchmarks that run the service share: a private MariaDB, the service's configuration for it, and
# the service on its fixed port. Sourced by bench/*/run.sh after they set `root` (the checkout) and `work`
# (their temporary directory); their cleanup stops what these started (service_pid, and
# `scripts/mariadb.sh stop "$work/mariadb"`).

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
