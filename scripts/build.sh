#!/usr/bin/env bash
# Configures (once) and builds the project into build/ (or $BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
jobs=$(nproc)
# Boost.Beast translation units take about 1 GiB each; stay within memory on small machines.
ninja -C "$build" -j "$jobs"
