#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the current directory (it reads
# ./data/config.yaml and listens on port 6001).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/bin/main/imageserver"
