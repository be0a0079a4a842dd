#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, checks of the ARM image, simulator tests):
# the steps of the workflow preset "all" (the host build, which builds the image first, then
# every test). PANEL_JOBS sets the compile jobs (default: one per core) and the tests run at
# once (default: the test preset's 8).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset host
cmake --build --preset host
ctest --preset host ${PANEL_JOBS:+-j "$PANEL_JOBS"}
