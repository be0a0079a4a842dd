#!/usr/bin/env bash
# Configures and builds the host preset, which builds the panel image (arm) first: everything,
# or only the targets named (scripts/build.sh panelsim: the image and panelsim, nothing else).
# PANEL_JOBS sets how many compile jobs run at once (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset host >/dev/null
if [ $# -eq 0 ]; then
    cmake --build --preset host
else
    cmake --build --preset host --target panel_arm_image "$@"
fi
