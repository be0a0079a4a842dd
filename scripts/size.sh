#!/usr/bin/env bash
# Rewrites docs/size.md, the tracked size report of the panel image (flash and RAM per module
# and symbol, the largest stack frames, the stack bound), from a fresh arm build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh" >/dev/null
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --workflow --preset arm >/dev/null
/usr/bin/python3 tools/size_report/size_report.py build/arm docs/size-budget.txt --output docs/size.md
