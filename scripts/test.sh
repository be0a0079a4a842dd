#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, checks of the ARM image, simulator tests):
# the workflow preset "all" configures and builds the host build, which builds the image first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --workflow --preset all
