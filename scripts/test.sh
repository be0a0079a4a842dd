#!/usr/bin/env bash
# Builds everything and runs every test (unit tests, checks of the ARM image, simulator tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
cd "$top"
ctest --preset host
