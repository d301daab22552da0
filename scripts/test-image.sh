#!/usr/bin/env bash
# Builds the container image once, from the normal build's binary, into a podman storage of this run's own
# under a temporary directory, runs tests/container against it (real podman, a private MariaDB on loopback),
# and removes every container, pod, volume, secret and image it made, with the storage.
#
#   scripts/test-image.sh [unittest arguments]
#
# IMAGE_TEST_BUILD=compile tests the Containerfile's default instead, which compiles the service in the
# image (minutes more; BUILD_JOBS=N limits its jobs).
# IMAGE_TEST_NETNS=NAME runs the tests in the network namespace /run/netns/NAME (made with `ip netns add`), so
# that port 6001 is free there whatever else runs on the machine. The image is built outside it: its stages
# fetch Debian packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --image
"$root/scripts/build.sh"

work=$(mktemp -d /tmp/imageserver-image-test.XXXXXX)
export CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
cleanup() {
  podman pod rm --all --force --time 0 >/dev/null 2>&1 || true
  podman rm --all --force --time 0 >/dev/null 2>&1 || true
  podman volume rm --all --force >/dev/null 2>&1 || true
  podman secret ls --format '{{.Name}}' 2>/dev/null | xargs -r podman secret rm >/dev/null 2>&1 || true
  podman rmi --all --force >/dev/null 2>&1 || true
  # The storage keeps its overlay directory mounted (private) while it is in use.
  grep -o " $work/[^ ]*" /proc/self/mountinfo | sort -r | xargs -r -n1 umount -l 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Limits within the machine's hard ones (podman's defaults are above them on some machines).
within() { if [ "$1" = unlimited ] || [ "$1" -gt "$2" ]; then echo "$2"; else echo "$1"; fi; }
nofile=$(within "$(ulimit -Hn)" 65536)
nproc=$(within "$(ulimit -Hu)" 8192)
# runc: crun refuses a hybrid cgroup layout; cgroupfs: no systemd to ask for cgroups.
cat >"$CONTAINERS_CONF" <<EOF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
tmp_dir = "$work/libpod"
EOF
cat >"$CONTAINERS_STORAGE_CONF" <<EOF
[storage]
driver = "overlay"
graphroot = "$work/storage"
runroot = "$work/run"
EOF

image=localhost/imageserver:test
started=$(date +%s)
prebuilt=--prebuilt
[ "${IMAGE_TEST_BUILD:-}" = compile ] && prebuilt=
if ! "$root/scripts/build-image.sh" $prebuilt "$image" >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  exit 1
fi
echo "image built in $(($(date +%s) - started)) s: $(tail -n 1 "$work/build.log")"

# `ip netns exec` would mount a sysfs of the namespace's own, which hides the cgroup mounts podman needs:
# enter the network namespace alone.
netns=()
[ -n "${IMAGE_TEST_NETNS:-}" ] && netns=(nsenter "--net=/run/netns/$IMAGE_TEST_NETNS")
"${netns[@]}" env IMAGE="$image" IMAGESERVER_BIN="${BUILD_DIR:-$root/build}/bin/main/imageserver" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$root/tests/container/test_image.py" -v "$@"
