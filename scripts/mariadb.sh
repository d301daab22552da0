#!/usr/bin/env bash
# A throwaway MariaDB server for tests and benchmarks, on 127.0.0.1 with its own data directory, port and
# socket. Never touches a system server.
#
#   scripts/mariadb.sh start DIR PORT    initialise DIR (once) and start the server; waits until it answers
#   scripts/mariadb.sh stop DIR          stop the server started in DIR (SIGTERM to its PID), wait for it
#   scripts/mariadb.sh schema DIR DB USER PASSWORD
#                                        create the database, the user and the five picture tables
set -euo pipefail

cmd=${1:?usage: mariadb.sh start|stop|schema DIR ...}
dir=${2:?data directory}
PATH=/usr/sbin:/usr/bin:$PATH

case "$cmd" in
start)
  port=${3:?port}
  mkdir -p "$dir/tmp"
  # A starting server removes temporary files in its tmpdir: each server gets its own.
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1
  fi
  mariadbd --no-defaults --user=root --datadir="$dir/data" --bind-address=127.0.0.1 --port="$port" \
    --socket="$dir/sock" --tmpdir="$dir/tmp" --pid-file="$dir/pid" --log-error="$dir/err.log" --skip-name-resolve \
    --innodb-buffer-pool-size=64M --skip-log-bin --max-connections=2000 </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  echo "$port" >"$dir/port"
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1; then exit 0; fi
    if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "MariaDB did not start; see $dir/err.log" >&2
  tail -n 20 "$dir/err.log" >&2 || true
  exit 1
  ;;
stop)
  [ -f "$dir/server.pid" ] || exit 0
  pid=$(cat "$dir/server.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$dir/server.pid"
  ;;
schema)
  db=${3:?database} user=${4:?user} password=${5:?password}
  mariadb --no-defaults --socket="$dir/sock" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS '$user'@'%' IDENTIFIED BY '$password';
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON \`$db\`.* TO '$user'@'%';
GRANT ALL ON \`$db\`.* TO '$user'@'localhost';
USE \`$db\`;
CREATE TABLE IF NOT EXISTS web_ad (id BIGINT NOT NULL, image VARCHAR(2048) NULL, KEY (id));
CREATE TABLE IF NOT EXISTS web_member (id BIGINT NOT NULL, avatar VARCHAR(2048) NULL, KEY (id));
CREATE TABLE IF NOT EXISTS web_images (id BIGINT NOT NULL, content VARCHAR(2048) NULL, KEY (id));
CREATE TABLE IF NOT EXISTS web_article (id BIGINT NOT NULL, image VARCHAR(2048) NULL, KEY (id));
CREATE TABLE IF NOT EXISTS web_article_attribute (id BIGINT NOT NULL, image VARCHAR(2048) NULL, KEY (id));
SQL
  ;;
*)
  echo "unknown command $cmd" >&2
  exit 2
  ;;
esac
