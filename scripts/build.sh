#!/usr/bin/env bash
# Configures and builds both presets: the host build builds the panel image (arm) first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset host >/dev/null
cmake --build --preset host
