#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (--tests: also Chromium and nginx).
# Does nothing (and runs no apt-get) when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libboost1.81-dev libmariadb-dev libcurl4-openssl-dev libre2-dev libfyaml-dev libssl-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libwebp-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client python3 python3-pymysql wrk webp
  clang-14 libclang-rt-14-dev libjemalloc-dev
)
# With --tests, also the tools of the browser, caching-front and operations tests (Chromium, nginx, and
# Prometheus with promtool; about 15 s more on a fresh machine).
[ "${1:-}" = --tests ] && packages+=(chromium nginx prometheus)
# With --image, also what scripts/build-image.sh and scripts/test-image.sh use: podman with Debian's runc
# (crun refuses a hybrid cgroup layout), catatonit for the pods of `podman kube play`, mmdebstrap for a
# Debian base where no registry can be reached, PyYAML for reading the Kubernetes example.
[ "${1:-}" = --image ] && packages+=(podman runc catatonit mmdebstrap python3-yaml)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
