#!/usr/bin/env bash
# The demo: installs what is missing, builds, then runs the service on port 6001 against a throwaway MariaDB
# whose rows point at sample pictures on a local origin server, and prints URLs to open. Ctrl-C (or SIGTERM)
# stops everything it started. Nothing outside a temporary directory is touched.
#
# Settings (environment): BUILD_DIR (default build/), DEMO_DIR (keep the demo's files there instead of a
# temporary directory that is removed at the end), DEMO_NO_BUILD=1 (skip installing and building).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
PATH=/usr/sbin:/usr/bin:$PATH

if [ "${DEMO_NO_BUILD:-}" != 1 ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh"
fi
binary=$build/bin/main/imageserver
pictures_tool=$build/scripts/demo/demo_pictures
for f in "$binary" "$pictures_tool"; do
  [ -x "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 1; }
done

if [ -n "${DEMO_DIR:-}" ]; then
  dir=$DEMO_DIR keep=1
  mkdir -p "$dir"
else
  dir=$(mktemp -d /tmp/imageserver-demo.XXXXXX) keep=0
fi
service_pid="" origin_pid="" lock_pid=""

cleanup() {
  # A second signal (Ctrl-C pressed twice, a parent's death signal sent once per thread) must not cut the
  # clean-up short.
  trap - EXIT
  trap '' INT TERM HUP
  for pid in $service_pid $origin_pid $lock_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $service_pid $origin_pid $lock_pid; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  "$root/scripts/mariadb.sh" stop "$dir/mariadb" || true
  [ "$keep" = 1 ] || rm -rf "$dir"
  echo "demo stopped" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Sample pictures and the page that shows them all, served by the local origin.
mkdir -p "$dir/origin" "$dir/work/data"
"$pictures_tool" "$dir/origin"
cp "$root/scripts/demo/gallery.html" "$dir/origin/"
origin_port=$(python3 "$root/scripts/free-port.py")
python3 "$root/tests/servers/origin.py" "$dir/origin" --port "$origin_port" </dev/null >"$dir/origin.out" 2>&1 &
origin_pid=$!

# The database: a private server on a free port, seeded with rows for every group.
db_port=$(python3 "$root/scripts/free-port.py")
echo "starting MariaDB on 127.0.0.1:$db_port ..." >&2
"$root/scripts/mariadb.sh" start "$dir/mariadb" "$db_port"
"$root/scripts/mariadb.sh" schema "$dir/mariadb" demo demo demo-password
{
  echo "SET @origin = 'http://127.0.0.1:$origin_port';"
  cat "$root/scripts/demo/seed.sql"
} | mariadb --no-defaults --socket="$dir/mariadb/sock" -uroot demo

cat >"$dir/work/data/config.yaml" <<EOF
mysql:
  host: 127.0.0.1
  port: $db_port
  user: demo
  password: "demo-password"
  database: demo
# No bucket in the demo: every stored reference is a plain URL on the local origin.
EOF

for _ in $(seq 1 100); do
  [ -s "$dir/origin.out" ] && break
  sleep 0.05
done
[ -s "$dir/origin.out" ] || { echo "the demo origin did not start" >&2; exit 1; }

# Port 6001 is fixed: runs of the service on this machine take turns through this lock (the service
# inherits it and holds it as long as it runs).
exec 9>>"${IMAGESERVER_PORT_LOCK:-/tmp/imageserver-port-6001.lock}"
if ! flock -n 9; then
  echo "another run of the service holds port 6001; waiting for it (at most 15 minutes) ..." >&2
  # In the background, so that a stop signal is acted on at once (bash runs traps only between commands);
  # the lock belongs to the open file that flock shares with this shell.
  flock -w 900 9 &
  lock_pid=$!
  wait "$lock_pid" || { echo "port 6001 stayed taken" >&2; exit 1; }
  lock_pid=""
fi
(cd "$dir/work" && exec "$binary") </dev/null &
service_pid=$!
exec 9>&-
printf 'service %s\norigin %s\nmariadb %s\n' "$service_pid" "$origin_pid" "$(cat "$dir/mariadb/server.pid")" \
  >"$dir/pids"

for _ in $(seq 1 150); do
  kill -0 "$service_pid" 2>/dev/null || { echo "the service exited; is port 6001 taken?" >&2; exit 1; }
  (exec 3<>/dev/tcp/127.0.0.1/6001) 2>/dev/null && break
  sleep 0.1
done

s=http://127.0.0.1:6001
cat <<EOF

The demo is running. Open in a browser:

  http://127.0.0.1:$origin_port/gallery.html   every sample on one page, each checked against its expected size

  $s/img/ad/1.jpg                                JPEG at its own size (1200x800)
  $s/img/ad/1.jpg?width=300                      width 300, aspect kept (300x200)
  $s/img/ad/1.jpg?width=300&height=300           fill: scaled and centre-cropped (300x300)
  $s/img/ad/1.jpg?width=300&height=300&fit=inside  inside the box (300x200)
  $s/img/user/2.png?width=200                    PNG with transparency (200x200)
  $s/img/image/1.png                             animated GIF, answered as animated WebP

Working directory: $dir/work (data/config.yaml). The service's log follows. Ctrl-C stops everything.

EOF
set +e
wait "$service_pid"
status=$?
service_pid=""
echo "the service ended with status $status" >&2
exit "$status"
