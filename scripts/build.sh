#!/usr/bin/env bash
# Configures and builds both presets: the panel image (arm) and the host build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
jobs=${PANEL_JOBS:-$(nproc)}
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
