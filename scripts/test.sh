#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, builds, starts a throwaway MariaDB on
# 127.0.0.1 with the test database, runs ctest, and stops the server on every exit path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh"

work=$(mktemp -d /tmp/imageserver-test.XXXXXX)
cleanup() {
  "$root/scripts/mariadb.sh" stop "$work/mariadb" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(python3 "$root/scripts/free-port.py")
"$root/scripts/mariadb.sh" start "$work/mariadb" "$port"
export TEST_MYSQL_HOST=127.0.0.1 TEST_MYSQL_PORT=$port TEST_MYSQL_USER=imgtest \
  TEST_MYSQL_PASSWORD=imgtest-secret TEST_MYSQL_DATABASE=imgtest TEST_MYSQL_SOCKET=$work/mariadb/sock
"$root/scripts/mariadb.sh" schema "$work/mariadb" "$TEST_MYSQL_DATABASE" "$TEST_MYSQL_USER" "$TEST_MYSQL_PASSWORD"

cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)" "$@"

# A few seconds of every fuzz target over its seeds (clang with ASan and UBSan, in build-fuzz).
if [ "${FUZZ_SMOKE:-1}" != 0 ]; then
  FUZZ_JOBS=$(nproc) "$root/fuzz/run.sh" all 4
fi
