#!/usr/bin/env bash
# Writes the size report of an image (flash and RAM per module and symbol, the largest stack
# frames, the stack bound) from a fresh arm build: for panel_app the tracked docs/size.md, for
# another image build/arm/IMAGE.size.md.
#   scripts/size.sh [IMAGE]    IMAGE: panel_app (the default) or an application of examples/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/image_arg.sh"
cd "$top"
"$top/scripts/setup.sh" >/dev/null
export CMAKE_BUILD_PARALLEL_LEVEL=${PANEL_JOBS:-$(nproc)}
cmake --workflow --preset arm >/dev/null
require_image
report=build/arm/$image.size.md
if [ "$image" = panel_app ]; then
    report=docs/size.md
fi
/usr/bin/python3 tools/size_report/size_report.py build/arm "$image" --output "$report"
echo "size.sh: $report"
