#!/usr/bin/env bash
# Builds the container image (deploy/container/Containerfile) with podman, or docker where podman is missing.
#
#   scripts/build-image.sh [--prebuilt] [IMAGE]      IMAGE defaults to localhost/imageserver:latest
#
# The Debian 12 base: $DEBIAN if set; else docker.io/library/debian:12 when it is present or can be pulled;
# else (no registry reachable) one made here with mmdebstrap from this machine's Debian sources and imported
# as localhost/imageserver-debian:12, kept for the next build. The stages install Debian packages, so the
# build needs the Debian mirrors (not a registry).
#
# --prebuilt takes the binary of the normal build (build/bin/main/imageserver, from scripts/build.sh) instead
# of compiling it again in the image: sound on a Debian 12 machine, which has the libraries the image gets.
# CONTAINER_ENGINE=podman|docker chooses the tool; BUILD_JOBS=N limits the compile jobs in the image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

binary=compile
if [ "${1:-}" = --prebuilt ]; then
  binary=context
  shift
fi
image=${1:-localhost/imageserver:latest}

engine=${CONTAINER_ENGINE:-}
if [ -z "$engine" ]; then
  if command -v podman >/dev/null; then engine=podman; elif command -v docker >/dev/null; then engine=docker; else
    echo "neither podman nor docker is installed (scripts/install-deps.sh --image installs podman)" >&2
    exit 1
  fi
fi
run=("$engine")
# Debian's runc works where crun refuses the machine's cgroup layout (a hybrid v1/v2 one).
if [ "$engine" = podman ] && command -v runc >/dev/null; then run+=(--runtime "$(command -v runc)"); fi

if [ "$binary" = context ] && [ ! -x "$root/build/bin/main/imageserver" ]; then
  echo "--prebuilt needs build/bin/main/imageserver: run scripts/build.sh first" >&2
  exit 1
fi

have_image() { "${run[@]}" image inspect "$1" >/dev/null 2>&1; }

base=${DEBIAN:-}
if [ -z "$base" ]; then
  base=docker.io/library/debian:12
  if ! have_image "$base" && ! timeout 120 "${run[@]}" pull -q "$base" >/dev/null 2>&1; then
    base=localhost/imageserver-debian:12
    if ! have_image "$base"; then
      echo "no registry reachable: making the Debian 12 base with mmdebstrap" >&2
      command -v mmdebstrap >/dev/null || {
        echo "mmdebstrap is missing (scripts/install-deps.sh --image installs it)" >&2
        exit 1
      }
      # The machine's own Debian sources (deb822 and one-line files), else Debian's default mirror.
      sources=()
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
        [ -s "$f" ] && grep -qv '^\s*\(#\|$\)' "$f" && sources+=("$f")
      done
      tmp=$(mktemp -d /tmp/imageserver-base.XXXXXX)
      trap 'rm -rf "$tmp"' EXIT
      mmdebstrap --quiet --variant=minbase --mode=auto bookworm "$tmp/base.tar" "${sources[@]}"
      "${run[@]}" import --change 'CMD ["/bin/bash"]' "$tmp/base.tar" "$base" >/dev/null
      rm -rf "$tmp"
    fi
  fi
fi

echo "building $image from $base (binary: $binary)" >&2
# Host networking for the stages' apt-get: no bridge or NAT needed on the build machine.
"${run[@]}" build --network host -f "$root/deploy/container/Containerfile" \
  --build-arg DEBIAN="$base" --build-arg BINARY="$binary" ${BUILD_JOBS:+--build-arg JOBS="$BUILD_JOBS"} \
  -t "$image" "$root"
size=$("${run[@]}" image inspect --format '{{.Size}}' "$image")
echo "built $image: $((size / 1000000)) MB" >&2
