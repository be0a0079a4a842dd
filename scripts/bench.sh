#!/usr/bin/env bash
# Prints the project's figures: image sizes, drawing call counts, the tick's cost and panelsim's
# instruction counts and speed. Built without sanitizers so that speed figures mean something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Progress (packages, then the build's own lines) goes to standard error, the figures to
# standard output.
echo "bench.sh: packages and build (build/arm, build/bench)" >&2
"$top/scripts/setup.sh" >&2
jobs=${PANEL_JOBS:-$(nproc)}
cmake --preset arm >/dev/null
cmake --build --preset arm -j "$jobs" >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >&2

echo "== image size"
cat build/arm/panel_app.size.txt
cmake --build --preset bench --target graphics_size 2>/dev/null | grep -v '^\[' || true
echo "== drawing call counts"
build/bench/bench/graphics_bench
build/bench/bench/text_call_counts
echo "== tick path (from the disassembly)"
cmake -DOBJDUMP=arm-none-eabi-objdump -DELF=build/arm/panel_app.elf -P bench/tick_cost.cmake
echo "== panelsim"
build/bench/sim/app/panelsim build/arm/panel_app.elf --bench
echo "== panelsim from Python"
PYTHONDONTWRITEBYTECODE=1 build/bench/sim/python/panel-python bench/python_run.py \
    build/arm/panel_app.elf build/bench/sim/app/panelsim
echo "bench.sh: done; the optimised build is in build/bench (panelsim: build/bench/sim/app/panelsim)" >&2
