#!/usr/bin/env bash
# Builds the optimised panelsim Python module (no sanitizers, build/bench/sim/python) and the
# panel image it runs by default, and nothing else: no tests, no benchmarks. Then a suite of
# your own runs with build/bench/sim/python/panel-python -m pytest (docs/testing.md).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench --target panel_arm_image panelsim_python
echo "build-python.sh: Python with the module: $top/build/bench/sim/python/panel-python" \
    "(or PYTHONPATH=$top/build/bench/sim/python python3)"
